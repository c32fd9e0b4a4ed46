// One POP3 receive into a data folder, timed: how many mails were stored and how long it took. A new
// or empty DIR gets a new account; a data folder from an earlier run keeps its account for this
// server and user, so a second receive (nothing new, or only what arrived since) is measured too.
//   receive_bench --data DIR --host H --port P --user U --password-file F [--tls implicit|stls|off] [--ca FILE]
#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Server/Mail/Pop3Receive.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Business/Server/Worker.h"
#include "Core/RcObject.h"
#include "Platform/TlsContext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <sys/resource.h>

namespace {

// Prints errors as they come, so a failed run says why.
class TErrorPrinter : public IMailSendReciveObserver
{
public:
    // Progress calls are ignored; only the two error callbacks at the end of the class print, and
    // they use stderr so that stdout holds just the result line.
    void ProcessBegin() override {}
    void ProcessEnd() override {}
    void TaskBegin(int, const std::string&) override {}
    void TaskEnd(int) override {}
    void ActivityBegin(int, const std::string&, TRcResId*) override {}
    void ActivityEnd(int) override {}
    void MailSwitch(int, int, int, int) override {}
    void MailUpdateDesc(int, const std::string&) override {}
    void MailProgress(int, const std::string&, int64_t, int64_t) override {}
    void TaskUpdateInfo(int, const std::string&) override {}
    void TaskUpdateSubject(int, const std::string&, const std::string&) override {}
    void TaskOccurError(int, const std::string& aMessage) override { std::cerr << "error: " << aMessage << "\n"; }
    void OccurError(const std::string& aMessage) override { std::cerr << "error: " << aMessage << "\n"; }
};

int Usage()
{
    std::cerr << "usage: receive_bench --data DIR --host H --port P --user U --password-file F "
                 "[--tls implicit|stls|off] [--ca FILE]\n";
    return 2;
}

} // namespace

// Checks the arguments and the data folder first, then builds the managers, finds or creates the
// account, calls Run once and derives the number of stored mails from the row counts around it.
int main(int argc, char** argv)
{
    std::map<std::string, std::string> options{{"--tls", "off"}};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes a value, so a name in last place is an error. Unknown names are
        // stored and ignored, and a repeated option keeps its last value.
        if (name.rfind("--", 0) != 0 || i + 1 >= argc)
            return Usage();
        options[name] = argv[++i];
    }
    // operator[] adds a missing key as an empty string, so absent and empty options fail alike.
    for (const char* required : {"--data", "--host", "--port", "--user", "--password-file"})
        if (options[required].empty())
            return Usage();
    const std::string tls = options["--tls"];
    if (tls != "implicit" && tls != "stls" && tls != "off")
        return Usage();

    std::string password;
    {
        std::ifstream in(options["--password-file"]);
        // Only the first line counts. An empty file fails here, while a blank first line gives an
        // empty password.
        if (!in || !std::getline(in, password)) {
            std::cerr << "cannot read the password file\n";
            return 2;
        }
        // getline leaves the carriage return of a CRLF file in place, and it would become part of
        // the password.
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }

    namespace fs = std::filesystem;
    const fs::path data = fs::absolute(options["--data"]);
    std::error_code error;
    // Anything else in a non-empty folder is not ours to write into.
    if (fs::exists(data) && !fs::is_empty(data, error) && !fs::exists(data / "Accounts" / "Accounts.db")) {
        std::cerr << "the data folder must be new, empty or one of an earlier run: " << data << "\n";
        return 2;
    }
    // Creates the data folder too. Setting the variable before any manager exists keeps
    // configuration looked up through it inside the data folder instead of the user's own.
    fs::create_directories(data / "config");
    ::setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
    if (!options["--ca"].empty())
        TTlsContext::SetExtraCaFile(options["--ca"]);

    int stored = 0;
    int64_t held = 0;
    bool failed = false;
    double seconds = 0;
    try {
        // Declared first in the block, so it is destroyed last, after the managers below are
        // released.
        TRetainCountObjectAutoReleasePool pool;
        // Both path sources are set before the first BuildInstance, so no manager can start with
        // another folder.
        TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
        TTempFileManager::DataPathSource = [data] { return data; };
        TAccountManager::BuildInstance();
        TTempFileManager::BuildInstance();
        TAccountFolderManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        TAccountMailManager::BuildInstance();
        TNameListManager::BuildInstance();
        TMailFilterManager::BuildInstance();
        {
            // The references held in this inner block are dropped before the managers are
            // released.
            TRcPtr<TRcAccountForSqlite> account;
            if (TRcPtr<TRcList<TRcResId>> ids = AccountManager()->GetAccounts())
                for (TRcResId* id : *ids) {
                    TRcPtr<TRcAccountForSqlite> known = AccountManager()->GetAccount(id);
                    // The port is not compared: a run with another port reuses the account and
                    // updates it below.
                    if (known && known->Pop3Host() == options["--host"] &&
                        known->Pop3User() == options["--user"]) {
                        account = known;
                        break;
                    }
                }
            if (!account) {
                account = AccountManager()->CreateNewAccount();
                // A user name without an @ gets the host appended; one that has it already is
                // taken as the address itself.
                account->SetEmail(options["--user"].find('@') == std::string::npos
                                      ? options["--user"] + "@" + options["--host"]
                                      : options["--user"]);
            }
            // Written on every run, so a known account takes on a changed port, password or TLS
            // choice. stoi throws on a port that does not start with a number, which the catch
            // below reports.
            account->SetPop3Host(options["--host"]);
            account->SetPop3Port(std::stoi(options["--port"]));
            account->SetPop3User(options["--user"]);
            account->SetPop3Password(password);
            // True for implicit and stls alike; the override set on the runable tells them apart.
            account->SetPop3UseSsl(tls != "off");
            AccountManager()->SaveAccount(account.Get());
            TRcPtr<TRcResPath> path = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
            NameListManager()->Init(path.Get());
            MailFilterManager()->Init(path.Get());

            TRcPtr<TRcMailSendReceiveObservable> observable = MakeRc<TRcMailSendReceiveObservable>();
            TErrorPrinter printer;
            // The observable gets a raw pointer to a local, hence the UnRegisterObserver before
            // the block ends.
            observable->RegisterObserver(&printer);
            TRcPtr<TRcReceiveMessageFromPop3Runable> runable = MakeRc<TRcReceiveMessageFromPop3Runable>(
                1, observable.Get(), AllDatesEnd(), AllDatesBegin(), prmPop3NoTranslate, path.Get());
            if (tls == "implicit")
                runable->SetTLSModeOverride(utUseImplicitTLS);
            else if (tls == "stls")
                runable->SetTLSModeOverride(utUseRequireTLS);
            // Counted before the clock starts, so the query is not timed. With 120 rows before and
            // 123 after, 3 mails are stored.
            const int64_t before = account->GetDb()->GetTableValue("select count(*) from [Mail]");
            const auto start = std::chrono::steady_clock::now();
            runable->Run();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            observable->UnRegisterObserver(&printer);
            // Reported errors do not stop the summary: the counts are still printed, and only the
            // exit code turns to 1.
            failed = observable->HasErrorOccur();
            held = account->GetDb()->GetTableValue("select count(*) from [Mail]");
            stored = static_cast<int>(held - before);
        }
        // Reverse of the build order, so a manager goes before the ones built ahead of it.
        TMailFilterManager::ReleaseInstance();
        TNameListManager::ReleaseInstance();
        TAccountMailManager::ReleaseInstance();
        TAccountAddressBookManager::ReleaseInstance();
        TAccountFolderManager::ReleaseInstance();
        TTempFileManager::ReleaseInstance();
        TAccountManager::ReleaseInstance();
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    // Peak memory of the whole run: it stays flat however large the mails are, as they stream to disk.
    rusage usage{};
    // Linux gives ru_maxrss in KiB, hence the division by 1024 below.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("stored %d mails in %.3f s (%lld in the account, peak memory %ld MiB)\n", stored, seconds,
                static_cast<long long>(held), usage.ru_maxrss / 1024);
    return failed ? 1 : 0;
}
