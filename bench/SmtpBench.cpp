// The SMTP data path: line-end, dot and Bcc handling on its own, and whole sends over loopback to a
// server that only swallows the data, so the client's own cost shows.
#include "Platform/StreamIO.h"
#include "ThirdPatch/EMailAddress.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdSMTP.h"
#include "ThirdPatch/SmtpDataWriter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Generates mails and pushes them through the sending code, with the output thrown away.
// BM_DataWriter feeds blocks to a TSmtpDataWriter that ends in this byte counter; the loopback
// benchmarks connect a TIdSMTP once to a TSinkServer thread and send one mail per iteration over
// that session. The client must connect and disconnect before its server is destroyed, because the
// destructor waits for the session to end.
class TNullWriter : public IByteWriter
{
public:
    void Write(std::string_view aBytes) override { Bytes += aBytes.size(); }
    std::size_t Bytes = 0;
};

// A mail of about aSize bytes: a header and base64-like lines, every tenth starting with a dot.
std::string BigMail(std::size_t aSize)
{
    std::string mail =
        "From: a@example.org\r\nTo: b@example.org\r\nBcc: c@example.org\r\nSubject: big\r\n\r\n";
    const std::string line(76, 'Q');
    // Whole lines are added until the size is reached, so the result is at most 78 bytes over: the
    // longest line is a dot, 76 characters and CRLF, 79 bytes.
    for (int i = 0; mail.size() < aSize; ++i)
        mail += (i % 10 == 0 ? "." : "") + line + "\r\n";
    return mail;
}

void BM_DataWriter(benchmark::State& aState)
{
    const std::string mail = BigMail(static_cast<std::size_t>(aState.range(0)));
    for (auto _ : aState) {
        // Sink and writer are new in each pass, since Finish ends one mail. The blocks below cut
        // lines at arbitrary points, so a line can reach the writer in two calls.
        TNullWriter sink;
        TSmtpDataWriter writer(sink);
        // In the message client's block size.
        for (std::size_t at = 0; at < mail.size(); at += 8192)
            writer.Write(std::string_view(mail).substr(at, 8192));
        writer.Finish();
        benchmark::DoNotOptimize(sink.Bytes);
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_DataWriter)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

// One SMTP session on 127.0.0.1 that accepts everything and throws the data away.
class TSinkServer
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // listen comes before the constructor returns, so a client can connect even if the thread has
    // not reached accept4 yet.
    TSinkServer()
    {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(FListen, 1);
        socklen_t length = sizeof address;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    // The socket is closed only after the join, as Serve may still be using it.
    ~TSinkServer()
    {
        FThread.join();
        close(FListen);
    }
    uint16_t Port = 0;

private:
    // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; the ignored failure shows up at a
    // later recv.
    void Send(int aFd, const std::string& aText)
    {
        (void)!send(aFd, aText.data(), aText.size(), MSG_NOSIGNAL);
    }
    // Alternates between command lines and mail data over one buffer. The inner loop handles
    // everything complete in it before the next recv, since pipelined commands can arrive together
    // and a line can arrive in pieces.
    void Serve()
    {
        int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Send(fd, "220 sink\r\n");
        std::string buffer;
        bool inData = false;
        char chunk[256 * 1024];
        for (;;) {
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(got));
            for (;;) {
                if (inData) {
                    std::size_t end = buffer.find("\r\n.\r\n");
                    // The mark has 5 bytes, so at most 4 can be waiting for the rest: a chunk
                    // ending in CRLF and a dot matches once the next CRLF comes. Dropping what
                    // lies before them keeps the buffer small.
                    if (end == std::string::npos) {
                        // Keep only what may hold the start of the end mark.
                        if (buffer.size() > 4)
                            buffer.erase(0, buffer.size() - 4);
                        break;
                    }
                    buffer.erase(0, end + 5);
                    inData = false;
                    Send(fd, "250 queued\r\n");
                    continue;
                }
                std::size_t end = buffer.find("\r\n");
                if (end == std::string::npos)
                    break;
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (line.rfind("EHLO", 0) == 0)
                    Send(fd, "250-sink\r\n250 PIPELINING\r\n");
                else if (line == "DATA") {
                    inData = true;
                    // An empty mail is just a dot and CRLF; with the added CRLF in front it
                    // matches the end mark at position 0.
                    buffer.insert(0, "\r\n"); // the data may be empty
                    Send(fd, "354 go\r\n");
                } else if (line == "QUIT") {
                    Send(fd, "221 bye\r\n");
                    close(fd);
                    return;
                } else
                    Send(fd, "250 ok\r\n");
            }
        }
        close(fd);
    }
    int FListen = -1;
    std::thread FThread;
};

void BM_SendRawOverLoopback(benchmark::State& aState)
{
    const std::string mail = BigMail(static_cast<std::size_t>(aState.range(0)));
    TSinkServer server;
    TIdSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = server.Port;
    smtp.AuthType = satNone;
    smtp.Connect();
    TIdEMailAddressList to;
    to.Add("b@example.org");
    for (auto _ : aState) {
        // Each delivery reads the stream, so a new one is built per pass, and its copy of the mail
        // is timed too.
        std::istringstream data(mail);
        smtp.DeliverRaw(data, "a@example.org", to);
    }
    smtp.Disconnect();
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_SendRawOverLoopback)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

void BM_SendMessageOverLoopback(benchmark::State& aState)
{
    TSinkServer server;
    TIdSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = server.Port;
    smtp.AuthType = satNone;
    smtp.Connect();
    TIdMessage msg;
    msg.From().SetAddress("a@example.org");
    msg.Recipients.Add("b@example.org");
    msg.Subject = "attachment";
    msg.Body.SetText("see the attachment\r\n");
    auto& attachment = msg.MessageParts.Add<TIdAttachmentMemory>(
        std::string(static_cast<std::size_t>(aState.range(0)), 'x'));
    attachment.FileName = "data.bin";
    for (auto _ : aState)
        smtp.Send(msg);
    smtp.Disconnect();
    // Counts raw attachment bytes, leaving out headers and any encoding.
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * aState.range(0));
}
BENCHMARK(BM_SendMessageOverLoopback)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
