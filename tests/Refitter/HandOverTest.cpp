/*
 * Checks how a download task is read from a JSON file and turned into a plan. LoadRefitterTask
 * gives a task, or no value when the file cannot be used; PlanDownload takes the task's address
 * apart into file name, host, target path and signature address, and throws ERefitterError when it
 * refuses the address. The loading tests write their JSON into a temporary folder, while the plan
 * test builds its tasks directly.
 */
#include "Refitter/HandOver.h"
#include "Refitter/InstallerDownload.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using testsupport::TempDir;

TEST(RefitterHandOver, RefusesWhatCannotBeUsed)
{
    struct Case
    {
        const char* Name;
        const char* Json; // nullptr: no file at all
    };
    // Url and SavePath must both be non-empty strings, and SavePath must be absolute. A Url of
    // blanks counts as empty.
    const Case refused[] = {
        {"missing file", nullptr},
        {"empty file", ""},
        {"invalid JSON", R"({"Url": "http://h/a.exe", "SavePath": "/tmp/u")"},
        {"not an object", R"(["http://h/a.exe", "/tmp/u"])"},
        {"no keys", "{}"},
        {"no Url", R"({"SavePath": "/tmp/u", "DoExec": true})"},
        {"empty Url", R"({"Url": "", "SavePath": "/tmp/u"})"},
        {"blank Url", R"({"Url": " \t ", "SavePath": "/tmp/u"})"},
        {"Url not a string", R"({"Url": 5, "SavePath": "/tmp/u"})"},
        {"no SavePath", R"({"Url": "http://h/a.exe"})"},
        {"empty SavePath", R"({"Url": "http://h/a.exe", "SavePath": ""})"},
        {"relative SavePath", R"({"Url": "http://h/a.exe", "SavePath": "Update"})"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case, so "missing file" cannot find the file of an earlier one.
        TempDir dir;
        if (c.Json)
            std::ofstream(dir / "Refitter.json") << c.Json;
        EXPECT_FALSE(LoadRefitterTask(dir / "Refitter.json").has_value());
    }
}

TEST(RefitterHandOver, ReadsTheClientsFile)
{
    TempDir dir;
    // As the client writes it: indented, non-ASCII escaped.
    std::ofstream(dir / "Refitter.json") << R"({
  "Url": "  http://update.example/Update/Install/Setup.run  ",
  "SavePath": "/home/u/.local/share/Quendle/Update/",
  "ShortDescribe": "\u65b0\u7248\u672c",
  "DoExec": true,
  "PublicKeyFile": "/tmp/attacker.pem"
})";
    const auto task = LoadRefitterTask(dir / "Refitter.json");
    ASSERT_TRUE(task.has_value());
    // The blanks around the address in the file are trimmed off.
    EXPECT_EQ(task->Url, "http://update.example/Update/Install/Setup.run");
    EXPECT_EQ(task->SavePath, "/home/u/.local/share/Quendle/Update/");
    EXPECT_EQ(task->ShortDescribe, "新版本");
    EXPECT_TRUE(task->DoExec);

    // A missing or non-Boolean DoExec reads as false.
    for (const char* exec : {"", R"(, "DoExec": "true")", R"(, "DoExec": 1)"}) {
        // Opening the stream empties the file left by the pass before, and the stream closes at
        // the end of the statement, so the load sees the complete text. The inserted part brings
        // its own comma.
        std::ofstream(dir / "Refitter.json") << R"({"Url": "http://h/a", "SavePath": "/s")" << exec << "}";
        const auto other = LoadRefitterTask(dir / "Refitter.json");
        ASSERT_TRUE(other.has_value()) << exec;
        EXPECT_FALSE(other->DoExec) << exec;
        // A missing ShortDescribe reads as empty and does not refuse the task.
        EXPECT_EQ(other->ShortDescribe, "");
    }
}

TEST(RefitterHandOver, PlanTakesNameAndHostFromTheParsedAddress)
{
    struct Case
    {
        const char* Url;
        const char* FileName; // nullptr: refused
        const char* Host;
    };
    // The name is the last part of the path, percent-decoded and without the query, so the slash
    // in "?token=a/b" plays no role; the host comes without its port. Refused are an empty name,
    // "." and ".." even when escaped, and a name with a slash after decoding: "..%2F..%2Fbashrc"
    // would become "../../bashrc" and lead out of the target folder. Schemes other than http and
    // https are refused too.
    const Case cases[] = {
        {"http://update.example/Update/Install/Setup.run", "Setup.run", "update.example"},
        {"https://update.example:8443/Install/Setup.run?token=a/b", "Setup.run", "update.example"},
        {"http://update.example/Install/Quendle%20Setup.run", "Quendle Setup.run", "update.example"},
        {"http://update.example/Install/", nullptr, nullptr},
        {"http://update.example", nullptr, nullptr},
        {"http://update.example/Install/..", nullptr, nullptr},
        {"http://update.example/Install/%2e", nullptr, nullptr},
        {"http://update.example/Install/..%2F..%2Fbashrc", nullptr, nullptr},
        {"ftp://update.example/Setup.run", nullptr, nullptr},
        {"file:///bin/sh", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Url);
        TRefitterTask task{c.Url, "/srv/update", "", true};
        if (!c.FileName) {
            EXPECT_THROW(PlanDownload(task), ERefitterError);
            // The expected name and host are null for a refused address and must not reach the
            // comparisons below.
            continue;
        }
        const TDownloadPlan plan = PlanDownload(task);
        EXPECT_EQ(plan.FileName, c.FileName);
        EXPECT_EQ(plan.Host, c.Host);
        EXPECT_EQ(plan.Target, std::filesystem::path("/srv/update") / c.FileName);
    }
    // ".sig" goes behind the path and before the query; added at the very end it would change the
    // value of "v".
    EXPECT_EQ(PlanDownload({"https://h/a/Setup.run?v=2", "/s", "", true}).SignatureUrl, "https://h/a/Setup.run.sig?v=2");
}
