// mime_bench DIR [benchmark options]: reads every mail file of DIR as the client does (parts split,
// decoded, attachments kept as the reader keeps them), one pass over the folder per iteration.
// mime_bench --long-line MB [part]: reads a mail whose text body is one line of MB megabytes (the
// body of a plain mail, or with "part" a text part of a multipart one) and prints the peak memory
// of the read against the body's size.
#include "Platform/StreamIO.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::filesystem::path> Files;
std::filesystem::path TempFolder;

void BM_ReadFolder(benchmark::State& aState)
{
    std::int64_t bytes = 0;
    for (auto _ : aState) {
        for (const auto& file : Files) {
            TIdMessage msg;
            msg.AttachmentTempDirectory = TempFolder.string();
            TFileLineReader lines(file);
            TIdMessageClient().ReadMessage(msg, lines);
            benchmark::DoNotOptimize(msg.MessageParts.Count());
        }
    }
    for (const auto& file : Files)
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(file));
    aState.SetBytesProcessed(bytes * static_cast<std::int64_t>(aState.iterations()));
    aState.counters["files"] = static_cast<double>(Files.size());
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void LongLine(std::size_t aMegabytes, bool aMultipart)
{
    std::filesystem::path file = TempFolder / "long-line.eml";
    std::size_t size = aMegabytes * 1000 * 1000;
    {
        std::ofstream out(file, std::ios::binary);
        out << "From: a@example.com\r\nSubject: one line\r\n";
        if (aMultipart)
            out << "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                   "Content-Type: text/plain\r\n";
        out << "\r\n";
        std::string block(1 << 20, 'x');
        for (std::size_t left = size; left > 0;) {
            std::size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << (aMultipart ? "\r\n--b--\r\n" : "\r\n");
    }
    long before = PeakKiB();
    {
        TIdMessage msg;
        TFileLineReader lines(file);
        TIdMessageClient().ReadMessage(msg, lines);
        long growth = (PeakKiB() - before) * 1024;
        std::printf("{\"form\": \"%s\", \"body_bytes\": %zu, \"peak_growth_bytes\": %ld, \"ratio\": %.2f, "
                    "\"warnings\": %zu}\n",
                    aMultipart ? "text part" : "plain body", size, growth,
                    static_cast<double>(growth) / static_cast<double>(size), msg.Warnings.size());
    }
    std::filesystem::remove(file);
}

} // namespace

int main(int aArgc, char** aArgv)
{
    TempFolder = std::filesystem::temp_directory_path() / ("mime_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(TempFolder);
    int result = 0;
    if (aArgc == 3 && std::strcmp(aArgv[1], "--long-line") == 0) {
        LongLine(static_cast<std::size_t>(std::atol(aArgv[2])), false);
    } else if (aArgc == 4 && std::strcmp(aArgv[1], "--long-line") == 0 &&
               std::strcmp(aArgv[3], "part") == 0) {
        LongLine(static_cast<std::size_t>(std::atol(aArgv[2])), true);
    } else if (aArgc >= 2 && aArgv[1][0] != '-') {
        for (const auto& entry : std::filesystem::directory_iterator(aArgv[1]))
            if (entry.is_regular_file())
                Files.push_back(entry.path());
        std::sort(Files.begin(), Files.end());
        // The folder is not an option of the benchmark library.
        for (int i = 1; i + 1 < aArgc; ++i)
            aArgv[i] = aArgv[i + 1];
        --aArgc;
        benchmark::RegisterBenchmark("BM_ReadFolder", BM_ReadFolder)->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&aArgc, aArgv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } else {
        std::fprintf(stderr,
                     "usage: mime_bench DIR [benchmark options] | mime_bench --long-line MB [part]\n");
        result = 2;
    }
    std::filesystem::remove_all(TempFolder);
    return result;
}
