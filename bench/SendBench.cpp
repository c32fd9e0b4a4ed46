// N generated mails through the SMTP send runable to the aiosmtpd peer, then the same N messages
// with Python's smtplib over one connection to the same peer, for a few rounds; prints each side's
// best time and their ratio. The peer puts every message on disk before it accepts it, as real
// servers do; smtplib sends the plain messages the peer took from the runable (it stuffs the dots
// itself), so both put the same bytes on the wire.
// Usage: send_bench [N [ROUNDS]] (default 200 mails, 5 rounds).
#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/AddressBook.h"
#include "Business/Server/Mail/SendMailStore.h"
#include "Business/Server/Mail/SmtpSend.h"

#include "Support/SmtpTestPeer.h"
#include "Support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const SmtplibScript = R"(
import os, smtplib, sys, time
host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
mails = []
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), 'rb') as f:
        mails.append(f.read())
start = time.perf_counter()
s = smtplib.SMTP(host, port)
s.ehlo('bench.example.org')
for data in mails:
    s.sendmail('me@example.com', ['to@example.org'], data)
s.quit()
print('%.6f' % (time.perf_counter() - start))
)";

double Seconds(std::chrono::steady_clock::time_point aStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Each side runs this many times, alternating, and its best time counts: both share one
    // server and one disk, whose hiccups would otherwise decide the ratio.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    testsupport::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path raws = dir / "raws";
    fs::create_directories(data);
    fs::create_directories(raws);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    testsupport::SmtpTestPeer::Options options;
    options.Fsync = true;
    testsupport::SmtpTestPeer peer(options);
    TRetainCountObjectAutoReleasePool pool;
    TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
    TTempFileManager::DataPathSource = [data] { return data; };
    TAccountManager::BuildInstance();
    TTempFileManager::BuildInstance();
    TAccountFolderManager::BuildInstance();
    TAccountAddressBookManager::BuildInstance();
    TAccountMailManager::BuildInstance();

    const fs::path script = dir / "send.py";
    std::ofstream(script) << SmtplibScript;
    const std::string command = "/usr/bin/python3 " + script.string() + " " +
                                testsupport::SmtpTestPeer::Host + " " + std::to_string(peer.Port()) + " " +
                                raws.string();

    double bestRunable = 0, bestSmtplib = 0;
    std::size_t delivered = 0;
    bool failed = false;
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail("me@example.com");
        account->SetSmtpHost(testsupport::SmtpTestPeer::Host);
        account->SetSmtpPort(peer.Port());
        account->SetSmtpUseSsl(false);
        account->SetSmtpUsePop3(false); // no user: the peer takes plain mail without a login
        AccountManager()->SaveAccount(account.Get());
        auto accountPath = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
        auto sending =
            MakeRc<TRcResPath>(accountPath.Get(), std::vector<TRcResId*>{AccountFolderResId(aftSending)});

        const std::string text(40, 'x');
        auto fill = [&] {
            for (int i = 0; i < count; ++i) {
                auto complex = MakeRc<TRcMailComplex>();
                complex->BuildEmptyWithRawNoVaild();
                TIdMessage& header = complex->MessageHeader();
                header.From().SetText("Me <me@example.com>");
                header.Recipients.Add("to@example.org");
                header.Subject = "bench " + std::to_string(i);
                std::string body = "<html><body>";
                for (int line = 0; line < 50; ++line)
                    body += "<p>" + std::to_string(line) + " " + text + "</p>";
                complex->NoCidHtmlBody()->WriteHtmlContent(body + "</body></html>");
                complex->MakeCidHtmlBodyByNoCidHtmlBody("");
                complex->BuildRaw();
                TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
                sendstore::UpdateMailByMailComplex(mail.Get(), complex.Get());
                mail->SetDate(46000 + i);
                mail->SetSendReceiveState(msarsSendToSmtp);
                auto path = MakeRc<TRcResPath>(sending.Get(), std::vector<TRcResId*>{mail->ResId()});
                sendstore::SaveMailComplex(path.Get(), complex.Get());
                AccountMailManager()->SaveMail(sending.Get(), mail.Get());
            }
        };

        for (int round = 0; round < rounds; ++round) {
            fill();
            // The stored mails reach the disk now, not while either side's mails are being fsynced.
            ::sync();
            const std::size_t before = peer.Messages().size();
            auto observable = MakeRc<TRcMailSendReceiveObservable>();
            auto runable = MakeRc<TRcSendMessageToSmtpRunable>(1, observable.Get(), accountPath.Get());
            const auto start = std::chrono::steady_clock::now();
            runable->Run();
            const double runableSeconds = Seconds(start);
            if (observable->HasErrorOccur()) {
                std::cerr << "the send runable reported an error\n";
                failed = true;
            }
            const std::vector<testsupport::SmtpTestPeer::Received> received = peer.Messages();
            const std::size_t sent = received.size() - before;
            delivered += sent;
            failed = failed || sent != static_cast<std::size_t>(count);
            if (round == 0)
                for (std::size_t i = before; i < received.size(); ++i)
                    std::ofstream(raws / (std::to_string(100000 + i) + ".eml"), std::ios::binary)
                        << received[i].Data;

            double smtplibSeconds = 0;
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char line[64] = {};
                if (std::fgets(line, sizeof line, pipe))
                    smtplibSeconds = std::atof(line);
                ::pclose(pipe);
            }
            if (round == 0) {
                // Both sides put the same messages on the wire.
                const std::vector<testsupport::SmtpTestPeer::Received> all = peer.Messages();
                std::size_t differing = all.size() == before + 2 * sent ? 0 : sent;
                for (std::size_t i = 0; differing == 0 && i < sent; ++i)
                    differing += all[before + sent + i].Data != all[before + i].Data;
                if (differing) {
                    std::cerr << "smtplib's messages differ from the runable's\n";
                    failed = true;
                }
            }
            std::printf("round %d: send runable %.3f s, smtplib %.3f s\n", round + 1, runableSeconds, smtplibSeconds);
            // As the scheduler does after a send: the sent mails leave the sending folder.
            auto sentFolder = MakeRc<TRcResPath>(accountPath.Get(), std::vector<TRcResId*>{AccountFolderResId(aftOutBox)});
            if (TRcResPathList* done = AccountMailManager()->GetSendingFolderMails(accountPath.Get(),
                                                                                  TMailSendReceiveStates{msarsSendOk}))
                AccountMailManager()->MoveMails(done, sentFolder.Get());
            bestRunable = round == 0 ? runableSeconds : std::min(bestRunable, runableSeconds);
            bestSmtplib = round == 0 ? smtplibSeconds : std::min(bestSmtplib, smtplibSeconds);
        }
    }

    TAccountMailManager::ReleaseInstance();
    TAccountAddressBookManager::ReleaseInstance();
    TAccountFolderManager::ReleaseInstance();
    TTempFileManager::ReleaseInstance();
    TAccountManager::ReleaseInstance();

    std::printf("mails: %d x %d rounds (runable delivered %zu, peer holds %zu)\n", count, rounds, delivered,
                peer.Messages().size());
    std::printf("send runable: %.3f s best (%.2f ms per mail, store and build included)\n", bestRunable,
                1000.0 * bestRunable / count);
    std::printf("smtplib:      %.3f s best (%.2f ms per mail)\n", bestSmtplib, 1000.0 * bestSmtplib / count);
    if (bestSmtplib > 0)
        std::printf("ratio runable/smtplib: %.2f\n", bestRunable / bestSmtplib);
    return failed || bestSmtplib <= 0 ? 1 : 0;
}
