/*
 * Covers the update check in four steps: parsing a version text, comparing two versions, judging a
 * version list and fetching the list from a server. The first three work on text in memory; only
 * the last needs a local HTTP server and a temporary folder. ParseVersion gives the TVersionStruct
 * that CompareVersion and CheckVersionText take, so the later tests build their input through
 * Parsed().
 */
#include "Core/AppUpdateVersion.h"

#include "Support/HttpTestServer.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testsupport::HttpTestServer;
using testsupport::TempDir;
using testsupport::ReadFile;

namespace {

// For texts that must be valid. A text that does not parse is recorded as a failure but the struct
// is still returned, since the fatal ASSERT macros cannot be used in a function that returns a
// value.
TVersionStruct Parsed(const std::string& aText)
{
    TVersionStruct version;
    EXPECT_TRUE(ParseVersion(aText, version)) << aText;
    return version;
}

} // namespace

TEST(AppUpdateVersion, ParsesByThePattern)
{
    // The fields after Valid are compared just for rows that must parse; in the other rows they
    // are fillers.
    struct Case
    {
        const char* Text;
        bool Valid;
        int Builde;
        TVersionType Typ;
        int TypNo;
    };
    // A text without a suffix is a release. With " - debug3" the word gives the type and the
    // digits give TypNo 3. For debug and rc the number is required, so "rc2" parses and "rc" does
    // not, while alpha and bata do without one. An unknown word is no error: it parses as
    // vtUnknown with TypNo 0. The whole text must match, so one trailing blank is enough to reject
    // it.
    const Case cases[] = {
        {"v4.0.1 Build 101", true, 101, vtRelease, 0},
        {"v4.0.1 Build 101 - debug3", true, 101, vtDebug, 3},
        {"v4.0.1 Build 101 - alpha", true, 101, vtAlpha, 0},
        {"v4.0.1 Build 101 - alpha7", true, 101, vtAlpha, 0}, // the number is not read for alpha
        {"v4.0.1 Build 101 - bata", true, 101, vtBata, 0},
        {"v4.0.1 Build 101 - rc2", true, 101, vtRc, 2},
        {"v4.0.1 Build 101 - beta1", true, 101, vtUnknown, 0},
        {"v4.0.1 Build 101 - RC2", true, 101, vtUnknown, 0}, // the word compares exactly
        {"v4x0y1 Build 101", true, 101, vtRelease, 0},      // the dots of the pattern match any character
        {"v4.0.1 Build 101 - rc", false, 0, vtUnknown, 0},
        {"v4.0.1 Build 101 - debug", false, 0, vtUnknown, 0},
        {"v4.0.1 Build 101 - product_rc5", false, 0, vtUnknown, 0}, // "_" is outside [A-Za-z]
        {"v4.0.1 Build 99999999999", false, 0, vtUnknown, 0},       // no integer
        {"v4.0.1 Build 101 ", false, 0, vtUnknown, 0},
        {"4.0.1 Build 101", false, 0, vtUnknown, 0},
        {"v4.0 Build 101", false, 0, vtUnknown, 0},
        {"v4.0.1 build 101", false, 0, vtUnknown, 0},
        {"", false, 0, vtUnknown, 0},
        {"v4.0.1 Build 101\xff", false, 0, vtUnknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TVersionStruct version;
        // A wrong verdict ends the test here, because the fields below would mean nothing.
        ASSERT_EQ(ParseVersion(c.Text, version), c.Valid);
        if (!c.Valid)
            continue;
        // The struct keeps the full text, suffix included, and not just the dotted part.
        EXPECT_EQ(version.Version, c.Text);
        EXPECT_EQ(version.Builde, c.Builde);
        EXPECT_EQ(version.Typ, c.Typ);
        EXPECT_EQ(version.TypNo, c.TypNo);
    }
}

TEST(AppUpdateVersion, ComparesBuildThenTypeRank)
{
    // Sign is -1 when Left is older, 0 when both rank alike and 1 when Left is newer.
    struct Case
    {
        const char* Left;
        const char* Right;
        int Sign;
    };
    // The build number decides first, so Build 101 - debug1 is newer than the release of Build
    // 100. With equal builds the type decides: unknown, debug, alpha, bata, release from low to
    // high, with rc below release too. The number behind the type has no weight, so rc2 and rc7
    // are equal.
    const Case cases[] = {
        {"v4.0.0 Build 100", "v4.0.1 Build 101", -1},
        {"v4.1.0 Build 100", "v4.0.0 Build 100", 0}, // only build and type count
        {"v4.0.0 Build 100 - bata", "v4.0.0 Build 100", -1},
        {"v4.0.0 Build 100 - rc9", "v4.0.0 Build 100", -1},
        {"v4.0.0 Build 100 - rc2", "v4.0.0 Build 100 - rc7", 0},
        {"v4.0.0 Build 100 - debug1", "v4.0.0 Build 100 - alpha", -1},
        {"v4.0.0 Build 100 - alpha", "v4.0.0 Build 100 - bata", -1},
        {"v4.0.0 Build 100 - beta", "v4.0.0 Build 100 - debug1", -1}, // unknown ranks lowest
        {"v4.0.0 Build 101 - debug1", "v4.0.0 Build 100", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Left) + " vs " + c.Right);
        const int result = CompareVersion(Parsed(c.Left), Parsed(c.Right));
        // Reduces the result to its sign, as the size of the number does not matter: 5 gives 1 - 0
        // = 1 and -3 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.Sign);
    }
    // rc and product_rc rank alike (product_rc only comes from outside the pattern).
    TVersionStruct rc = Parsed("v4.0.0 Build 100 - rc2");
    TVersionStruct productRc = rc;
    productRc.Typ = vtProductRc;
    // Differs from the 2 of rc, so an equal result also shows that TypNo is left out of the
    // comparison.
    productRc.TypNo = 5;
    EXPECT_EQ(CompareVersion(rc, productRc), 0);
}

TEST(AppUpdateVersion, ChecksTheVersionList)
{
    // Own is the running version, Info the text of info.json. Old and Force are the expected
    // flags.
    struct Case
    {
        const char* Name;
        const char* Own;
        const char* Info;
        bool Old;
        bool Force;
    };
    // The first entry is the one offered: it must parse, be newer than Own and have an acceptable
    // SetupUrl, otherwise there is no update. The list is then walked downwards. A forced entry
    // sets Force; reaching Own or something older without one leaves it false. When the list ends
    // before either happens, Force is true, as in the first row. An entry that does not parse is
    // passed over, but one without a Version field cancels the update. In the raw strings a double
    // backslash is the JSON escape for one backslash.
    const Case cases[] = {
        {"only newer, no flags", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"S.run"}]})", true, true},
        {"newer then own", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.2 Build 102","SetupUrl":"S.run"},{"Version":"v4.0.0 Build 100"}]})", true, false},
        {"newer forced", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.2 Build 102","SetupUrl":"S.run","ForceInstallFlag":true},{"Version":"v4.0.0 Build 100"}]})",
         true, true},
        {"forced between", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.3 Build 103","SetupUrl":"S.run"},{"Version":"v4.0.2 Build 102","ForceInstallFlag":true},{"Version":"v4.0.0 Build 100","ForceInstallFlag":true}]})",
         true, true},
        // The flag is looked at before the version: a forced entry decides even below the own one.
        {"forced below own", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.3 Build 103","SetupUrl":"S.run"},{"Version":"v3.9.0 Build 99","ForceInstallFlag":true}]})",
         true, true},
        {"forced after own", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.3 Build 103","SetupUrl":"S.run"},{"Version":"v4.0.0 Build 100"},{"Version":"v3.9.0 Build 99","ForceInstallFlag":true}]})",
         true, false},
        {"unparsable element is passed", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.3 Build 103","SetupUrl":"S.run"},{"Version":"garbage"},{"Version":"v4.0.0 Build 100"}]})",
         true, false},
        {"element without Version", "v4.0.0 Build 100",
         R"({"VersionList":[{"Version":"v4.0.3 Build 103","SetupUrl":"S.run"},{"ShortDescribe":"x"}]})", false, false},
        {"same build, higher dots", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.1.0 Build 100","SetupUrl":"S.run"}]})", false, false},
        {"bata older than release", "v4.0.0 Build 100 - bata", R"({"VersionList":[{"Version":"v4.0.0 Build 100","SetupUrl":"S.run"},{"Version":"v4.0.0 Build 99"}]})", true, false},
        {"own is newest", "v4.0.5 Build 105", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"S.run"}]})", false, false},
        {"empty SetupUrl", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":""}]})", false, false},
        {"no SetupUrl", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101"}]})", false, false},
        {"first does not parse", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1","SetupUrl":"S.run"}]})", false, false},
        {"empty list", "v4.0.0 Build 100", R"({"VersionList":[]})", false, false},
        {"no list", "v4.0.0 Build 100", R"({"Versions":[]})", false, false},
        {"list not an array", "v4.0.0 Build 100", R"({"VersionList":{"Version":"v4.0.1 Build 101"}})", false, false},
        {"not an object", "v4.0.0 Build 100", R"([{"Version":"v4.0.1 Build 101","SetupUrl":"S.run"}])", false, false},
        {"not JSON", "v4.0.0 Build 100", "<html>Server error</html>", false, false},
        // The installer must lie under the update folder of the configured server.
        {"SetupUrl in a subfolder", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"x64/S.run"}]})", true, true},
        {"SetupUrl climbs out", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"../../evil.run"}]})", false, false},
        {"SetupUrl climbs out inside", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"x64/..\\..\\evil.run"}]})", false, false},
        {"SetupUrl climbs out escaped", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"%2e%2E/evil.run"}]})", false, false},
        {"SetupUrl from the root", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"/evil.run"}]})", false, false},
        {"SetupUrl from a backslash root", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"\\\\host\\evil.run"}]})", false, false},
        {"SetupUrl of another host", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"https://evil.example/S.run"}]})", false, false},
        {"SetupUrl without a host", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"//evil.example/S.run"}]})", false, false},
        {"SetupUrl with a drive", "v4.0.0 Build 100", R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"C:S.run"}]})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new result for each row, so flags of an earlier row cannot hide a missing assignment.
        TVersionCheckResult result;
        // The URL is just the base that SetupUrl is joined to; no request is made here.
        CheckVersionText(Parsed(c.Own), "http://update.example/", c.Info, result);
        EXPECT_EQ(result.OldFlag, c.Old);
        EXPECT_EQ(result.ForceFlag, c.Force);
    }

    TVersionCheckResult result;
    CheckVersionText(Parsed("v4.0.0 Build 100"), "http://update.example/",
                     R"({"VersionList":[{"Version":"v4.0.1 Build 101","ShortDescribe":"修复","SetupUrl":"Quendle_4.0.1.run"}]})",
                     result);
    EXPECT_EQ(result.Version, "v4.0.1 Build 101");
    EXPECT_EQ(result.ShortDescribe, "修复");
    // The base, "Update/Install/" and the SetupUrl of the entry are joined in that order.
    EXPECT_EQ(result.SetupUrl, "http://update.example/Update/Install/Quendle_4.0.1.run");
}

// One good fetch saves the file, then several kinds of failure follow on the same folder. The
// content is compared after the last of them, so the good fetch has to come first.
TEST(AppUpdateVersion, FetchKeepsTheSavedFileOnEveryFailure)
{
    HttpTestServer server;
    TempDir data;
    const std::string info = R"({"VersionList":[{"Version":"v4.0.1 Build 101","SetupUrl":"S.run"}]})";
    server.ServeContent("/ok/Update/info.json", info, "application/json");
    server.ServeContent("/empty/Update/info.json", "", "application/json");
    server.Get("/error/Update/info.json", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.status = 500;
        aResponse.set_content("<html>Internal error</html>", "text/html");
    });
    server.Get("/silent/Update/info.json", [&](const httplib::Request&, httplib::Response& aResponse) {
        // Waits much longer than the stall time-out set below, so the client gives up first.
        server.WaitForStop(std::chrono::seconds(30));
        aResponse.set_content(R"({"VersionList":[]})", "application/json");
    });
    THttpOptions options;
    options.ConnectTimeoutMs = 2000;
    // Bounds the wait for the silent server to about three seconds instead of the 30 of its
    // handler.
    options.StallTimeoutMs = 3000;

    FetchUpdateInfoFile(server.Url("/ok/"), data.Path(), options);
    EXPECT_EQ(ReadFile(UpdateInfoFile(data.Path())), info);

    // An empty body is not an error for the caller: nothing is thrown, and the saved file must
    // still survive it.
    FetchUpdateInfoFile(server.Url("/empty/"), data.Path(), options);
    // No handler is registered for this path, so the request fails with an HTTP error.
    EXPECT_THROW(FetchUpdateInfoFile(server.Url("/missing/"), data.Path(), options), EHttpError);
    EXPECT_THROW(FetchUpdateInfoFile(server.Url("/error/"), data.Path(), options), EHttpError);
    // A plain try block, because the kind of the error is checked as well as its type.
    try {
        FetchUpdateInfoFile(server.Url("/silent/"), data.Path(), options);
        // Reached when the fetch returns normally, which would be wrong for a server that has not
        // answered.
        ADD_FAILURE() << "a server that never answers was waited for";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Timeout);
    }
    // Still the text of the first fetch, after an empty answer, two error answers and a time-out.
    EXPECT_EQ(ReadFile(UpdateInfoFile(data.Path())), info);
    // No half-written temporary file may stay beside the saved one after the failures.
    EXPECT_FALSE(std::filesystem::exists(data / "Update" / "info.json.tmp"));
}
