// Reading hostile mail must stay well under a second each, with bounded memory; ordinary mail
// sets the base line.
#include "Platform/StreamIO.h"
#include "ThirdPatch/Codecs.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times the mail reader on generated mails that each push one thing to an extreme: nesting depth,
// line length, encoded words, part count or attachment size. Each benchmark builds its mail text
// outside the timed loop and hands it to Read, which parses it with a new message, reader and
// client per iteration, so no state carries over. BM_DecodeSubject alone skips Read and times the
// header decoder directly.
void Read(const std::string& aMail, benchmark::State& aState)
{
    for (auto _ : aState) {
        TIdMessage msg;
        TStringLineReader lines(aMail);
        TIdMessageClient client;
        client.ReadMessage(msg, lines);
        benchmark::DoNotOptimize(msg.MessageParts.Count());
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(aMail.size()));
}

// Puts aLevels + 1 multiparts inside one another around a single text leaf. With aLevels = 2 the
// header names b0, the loop opens b0 and b1 while declaring b1 and b2, the leaf sits under b2, and
// the end lines follow as b2, b1, b0.
std::string NestedMultiparts(int aLevels)
{
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    for (int i = 0; i < aLevels; ++i)
        mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
                std::to_string(i + 1) + "\"\r\n\r\n";
    mail += "--b" + std::to_string(aLevels) + "\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n";
    for (int i = aLevels; i >= 0; --i)
        mail += "--b" + std::to_string(i) + "--\r\n";
    return mail;
}

void BM_NestedMultiparts5000(benchmark::State& aState)
{
    Read(NestedMultiparts(5000), aState);
}

void BM_HeaderLine20MiB(benchmark::State& aState)
{
    Read("Subject: " + std::string(20 * 1024 * 1024, 'a') + "\r\n\r\nbody\r\n", aState);
}

void BM_EncodedWords200000(benchmark::State& aState)
{
    std::string word = "=?utf-8?B?" + TIdEncoderMIME::EncodeBytes("中") + "?=";
    std::string subject;
    // Each word is 16 characters plus a space, so the subject is one unfolded line of about 3.4
    // MB.
    for (int i = 0; i < 200000; ++i)
        subject += " " + word;
    Read("Subject:" + subject + "\r\n\r\nbody\r\n", aState);
}

void BM_SiblingParts100000(benchmark::State& aState)
{
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"s\"\r\n\r\n";
    for (int i = 0; i < 100000; ++i)
        mail += "--s\r\nContent-Type: text/plain\r\n\r\npart\r\n";
    Read(mail + "--s--\r\n", aState);
}

void BM_Base64Attachment10MiB(benchmark::State& aState)
{
    std::string data(10 * 1024 * 1024, '\0');
    // 131 is odd, so the low byte runs through all 256 values before it repeats.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131);
    TIdMessage msg;
    msg.Body.Add("see attached");
    msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view(data)).FileName = "big.bin";
    TStringByteWriter out;
    TIdMessageClient().SendMsg(msg, out);
    // The rate counts the whole rendered mail, not the 10 MiB of raw data.
    Read(out.Data(), aState);
}

void BM_DecodeSubject(benchmark::State& aState)
{
    // Two charsets in one subject make the decoder switch between words.
    std::string subject = "Re: =?utf-8?B?" + TIdEncoderMIME::EncodeBytes("关于订单") + "?= =?gb2312?B?" +
                          TIdEncoderMIME::EncodeBytes("\xD6\xD0\xCE\xC4") + "?=";
    for (auto _ : aState)
        benchmark::DoNotOptimize(DecodeHeaderText(subject));
}

} // namespace

BENCHMARK(BM_NestedMultiparts5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderLine20MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodedWords200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiblingParts100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Attachment10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSubject);

BENCHMARK_MAIN();
