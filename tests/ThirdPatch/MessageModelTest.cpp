/*
 * Exercises the mail message object without a network: header writing, header parsing, dates,
 * parts, attachments, boundaries, file name cleaning and coder lookup. The writing tests set
 * properties, call GenerateHeader and read LastGeneratedHeaders; the parsing tests go the other
 * way, filling Headers with raw lines and calling ProcessHeaders before they look at the
 * properties. Some tests chain the two, because a loaded message is written by different rules
 * from a new one. Tables of cases feed the parameterised tests, and a row's Name becomes the test
 * suffix. No message is shared between tests, and files are kept in a temporary folder.
 */
#include "ThirdPatch/IdMessage.h"

#include "MailTestSupport.h"
#include "Platform/SafeFileName.h"
#include "Support/TempDir.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/MailDate.h"
#include "ThirdPatch/MessageCoder.h"

#include <gtest/gtest.h>

namespace {

// A message nobody has touched still gets a date and a numeric priority. Normal priority is
// written as X-Priority: 3 with no Priority line beside it, and plain-text encoding goes with UUE
// attachments and no MIME-Version.
TEST(MessageModel, EmptyMessageGeneratesPlainTextHeader)
{
    TIdMessage msg;
    msg.GenerateHeader();
    const TIdHeaderList& h = msg.LastGeneratedHeaders;
    EXPECT_EQ(h.Values("Content-Type"), "text/plain; charset=us-ascii");
    EXPECT_FALSE(h.Has("MIME-Version"));
    EXPECT_EQ(h.Values("X-Priority"), "3");
    EXPECT_FALSE(h.Has("Priority"));
    EXPECT_TRUE(h.Has("Date"));
    EXPECT_EQ(msg.Encoding(), mePlainText);
    EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
}

struct TPriorityCase
{
    const char* Name;
    TIdMessagePriority Priority;
    const char* PriorityHeader;
    const char* XPriority;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const TPriorityCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class PriorityWriting : public ::testing::TestWithParam<TPriorityCase>
{
};

TEST_P(PriorityWriting, Headers)
{
    TIdMessage msg;
    msg.Priority = GetParam().Priority;
    msg.GenerateHeader();
    // Values yields an empty string for a header that is absent, so the Normal row's empty
    // PriorityHeader means that no Priority line was written.
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("Priority"), GetParam().PriorityHeader);
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("X-Priority"), GetParam().XPriority);
}

// Five levels give five X-Priority numbers but only two Priority words: Highest and High are both
// "urgent", told apart by 1 and 2 alone. The lambda's result becomes part of a test name, so names
// must be unique within a table and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(All, PriorityWriting,
                         ::testing::Values(TPriorityCase{"Highest", mpHighest, "urgent", "1"},
                                           TPriorityCase{"High", mpHigh, "urgent", "2"},
                                           TPriorityCase{"Normal", mpNormal, "", "3"},
                                           TPriorityCase{"Low", mpLow, "non-urgent", "4"},
                                           TPriorityCase{"Lowest", mpLowest, "non-urgent", "5"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

struct TPriorityReadCase
{
    const char* Name;
    const char* Header;
    TIdMessagePriority Priority;
};

void PrintTo(const TPriorityReadCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class PriorityReading : public ::testing::TestWithParam<TPriorityReadCase>
{
};

TEST_P(PriorityReading, Parses)
{
    TIdMessage msg;
    // The None row has an empty Header; nothing is added for it, so ProcessHeaders runs on an
    // empty list rather than on a blank line.
    if (*GetParam().Header)
        msg.Headers.Add(GetParam().Header);
    msg.ProcessHeaders();
    EXPECT_EQ(msg.Priority, GetParam().Priority) << GetParam().Header;
}

// Text after the number is ignored ("5 (Lowest)" is mpLowest) and the Priority word is matched in
// any letter case. "urgent" reads as mpHigh, never mpHighest, so a mail carrying only Priority
// cannot bring the top level back. A number outside 1 to 5, such as 9, or a word in X-Priority
// falls back to normal.
INSTANTIATE_TEST_SUITE_P(
    All, PriorityReading,
    ::testing::Values(TPriorityReadCase{"XPriorityWithComment", "X-Priority: 5 (Lowest)", mpLowest},
                      TPriorityReadCase{"XPriorityHighest", "X-Priority: 1", mpHighest},
                      TPriorityReadCase{"PriorityNonUrgent", "Priority: non-urgent", mpLow},
                      TPriorityReadCase{"PriorityUpperCase", "Priority: URGENT", mpHigh},
                      TPriorityReadCase{"None", "", mpNormal},
                      TPriorityReadCase{"OutOfRange", "X-Priority: 9", mpNormal},
                      TPriorityReadCase{"Word", "X-Priority: high", mpNormal}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(MessageModel, InReplyToOnlyForAReply)
{
    TIdMessage msg;
    // SetMsgId puts the angle brackets on when they are missing, so the getter and the header both
    // show the bracketed form.
    msg.SetMsgId("id@host");
    EXPECT_EQ(msg.MsgId(), "<id@host>");
    msg.GenerateHeader();
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("Message-Id"), "<id@host>");
    EXPECT_FALSE(msg.LastGeneratedHeaders.Has("In-Reply-To"));
    msg.SetInReplyTo("<parent@host>");
    msg.GenerateHeader();
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("In-Reply-To"), "<parent@host>");
    // An empty id must stay empty; bracketing it as well would give "<>", which looks like a real
    // value.
    msg.SetMsgId("");
    EXPECT_EQ(msg.MsgId(), "");

    // A loaded message keeps the In-Reply-To it carries, but not one naming itself.
    for (const std::string& parent : {std::string("<parent@host>"), std::string("<id@host>")}) {
        SCOPED_TRACE(parent);
        TIdMessage loaded;
        loaded.Headers.Add("Message-ID: <id@host>");
        loaded.Headers.Add("In-Reply-To: " + parent);
        loaded.ProcessHeaders();
        loaded.GenerateHeader();
        // For the second parent the carried line equals the message's own id, so it is dropped and
        // Values gives an empty string.
        EXPECT_EQ(loaded.LastGeneratedHeaders.Values("In-Reply-To"), parent == "<id@host>" ? "" : parent);
    }
}

// One load-and-write round trip: the line that arrives, an optional change made afterwards, and
// the two headers expected when the message is written again.
struct TCarriedPriorityCase
{
    const char* Name;
    const char* Header; // the loaded message's priority line, if any
    bool Change;        // the priority set to ChangeTo after loading
    TIdMessagePriority ChangeTo;
    const char* PriorityHeader;
    const char* XPriority;
};

void PrintTo(const TCarriedPriorityCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class CarriedPriority : public ::testing::TestWithParam<TCarriedPriorityCase>
{
};

// A loaded message's priority lines stay as they were (none added) unless its priority changes.
TEST_P(CarriedPriority, Headers)
{
    const TCarriedPriorityCase& c = GetParam();
    TIdMessage msg;
    msg.Headers.Add("Subject: s");
    if (*c.Header)
        msg.Headers.Add(c.Header);
    msg.ProcessHeaders();
    // Assigned after ProcessHeaders so that it counts as a change to a loaded message and not as
    // part of what was loaded.
    if (c.Change)
        msg.Priority = c.ChangeTo;
    msg.GenerateHeader();
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("Priority"), c.PriorityHeader);
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("X-Priority"), c.XPriority);
}

// NoneCarried and NormalCarried both end at normal priority yet differ in output: only the one
// that arrived with "3" leaves with "3". An unchanged line keeps its comment too, as "1 (Highest)"
// shows. Once the priority changes, both headers are made anew: raising to High gives "urgent" and
// "2", while going from 1 to Normal leaves just "3".
INSTANTIATE_TEST_SUITE_P(
    All, CarriedPriority,
    ::testing::Values(TCarriedPriorityCase{"NoneCarried", "", false, mpNormal, "", ""},
                      TCarriedPriorityCase{"XPriorityWithComment", "X-Priority: 1 (Highest)", false, mpNormal,
                                           "", "1 (Highest)"},
                      TCarriedPriorityCase{"PriorityOnly", "Priority: urgent", false, mpNormal, "urgent", ""},
                      TCarriedPriorityCase{"NormalCarried", "X-Priority: 3", false, mpNormal, "", "3"},
                      TCarriedPriorityCase{"RaisedAfterLoading", "", true, mpHigh, "urgent", "2"},
                      TCarriedPriorityCase{"LoweredToNormal", "X-Priority: 1", true, mpNormal, "", "3"}),
    [](const ::testing::TestParamInfo<TCarriedPriorityCase>& aInfo) { return aInfo.param.Name; });

// Hidden recipients must not show in the ordinary saved text, yet a file written by SaveToFile has
// to keep them, or loading it again would lose them.
TEST(MessageModel, BccOnlyWhenSavingToFile)
{
    testsupport::TempDir dir;
    TIdMessage msg;
    msg.From().SetAddress("me@example.com");
    msg.BccList.Add("hidden@example.com");
    msg.Body.Add("hi");
    std::string saved = mailtest::Saved(msg);
    EXPECT_EQ(saved.find("Bcc:"), std::string::npos);
    msg.SaveToFile(dir / "m.eml");
    std::string file = mailtest::ReadFile(dir / "m.eml");
    EXPECT_NE(file.find("Bcc: hidden@example.com"), std::string::npos);
    // The mode lasts only for the SaveToFile call; left on, it would still be in force for later
    // output of the same message.
    EXPECT_FALSE(msg.SavingToFile());
    TIdMessage back;
    back.LoadFromFile(dir / "m.eml");
    EXPECT_EQ(back.BccList.EMailAddresses(), "hidden@example.com");
    // A file that cannot be opened raises an exception instead of quietly giving an empty message.
    EXPECT_THROW(back.LoadFromFile(dir / "missing.eml"), EIdMessageCannotLoad);
}

TEST(MessageModel, FromAndDateProperties)
{
    TIdMessage msg;
    EXPECT_EQ(msg.FromList.Count(), 0u);
    // From() is a getter with a side effect: when FromList is empty it creates the first entry, so
    // the count goes from 0 to 1 just by calling it.
    msg.From();
    EXPECT_EQ(msg.FromList.Count(), 1u);
    EXPECT_TRUE(msg.UseNowForDate());
    msg.SetUseNowForDate(false);
    // Turning the automatic date off leaves a real date behind, not 0, which elsewhere stands for
    // an unreadable date.
    EXPECT_NE(msg.Date, 0);
    msg.SetEncoding(meMIME);
    // The attachment encoding follows the message encoding: UUE for plain text, MIME after this
    // switch. A name that is not registered throws.
    EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
    EXPECT_THROW(msg.SetAttachmentEncoding("nonsense"), EIdException);
    msg.From().SetAddress("me@example.com");
    msg.GenerateHeader();
    // With no display name set, the address itself is written as the quoted name.
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("From"), "\"me@example.com\" <me@example.com>");
}

TEST(MessageModel, SingleTextPartMakesSinglePartMime)
{
    TIdMessage msg;
    TIdText& text = msg.MessageParts.Add<TIdText>();
    text.Body.Add("only part");
    msg.GenerateHeader();
    EXPECT_TRUE(msg.IsMsgSinglePartMime);
    EXPECT_EQ(msg.LastGeneratedHeaders.Values("MIME-Version"), "1.0");
    // The lone part's own headers describe the content in a single-part message, so a Content-Type
    // at message level would be a second, competing one.
    EXPECT_FALSE(msg.LastGeneratedHeaders.Has("Content-Type"));
}

TEST(MessageModel, ContentTypeDefaultsFromParts)
{
    struct TCase
    {
        int Texts;
        int Attachments;
        // Two texts alone are taken as alternatives of the same content; one attachment is enough
        // to make the message mixed, whether there are two texts or one.
        const char* Type;
    } cases[] = {{2, 0, "multipart/alternative"}, {2, 1, "multipart/mixed"}, {1, 1, "multipart/mixed"}};
    for (const TCase& c : cases) {
        TIdMessage msg;
        msg.Body.Add("preamble");
        for (int i = 0; i < c.Texts; ++i)
            msg.MessageParts.Add<TIdText>();
        for (int i = 0; i < c.Attachments; ++i)
            msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view("x"));
        // GenerateHeader also settles the message's own ContentType from the parts, which is why
        // the getter is read only after it.
        msg.GenerateHeader();
        EXPECT_EQ(msg.ContentType(), c.Type);
        std::string header = msg.LastGeneratedHeaders.Values("Content-Type");
        // The boundary named in the header must be the one the message holds, or a reader could
        // not find where the parts begin.
        EXPECT_EQ(mailheader::ExtractHeaderSubItem(header, "boundary"), msg.MIMEBoundary.Boundary());
    }
}

TEST(MessageModel, ProcessHeadersReadsFields)
{
    TIdMessage msg;
    for (const char* line :
         {"From: =?utf-8?B?5byg5LiJ?= <zhang@example.cn>", "To: =?utf-8?Q?Smith=2C_John?= <j@s.com>, b@c.d",
          "Subject: =?utf-8?B?5Lit5paH?=", "Date: Tue, 15 Dec 2026 09:30:00 +0000", "Message-ID: <x@y>",
          "In-Reply-To: parent@y", "Newsgroups: a.b, c.d", "Reply-To: r@y.z", "Sender: Boss <boss@y.z>",
          "Return-Receipt-To: rr@y.z", "Content-Type: multipart/mixed; boundary=\"bnd\"; charset=utf-8"})
        msg.Headers.Add(line);
    // Addresses have to be separated before encoded words are decoded: =2C is a comma, and
    // decoding it first would turn "Smith, John" into two entries and give three recipients.
    msg.ProcessHeaders();
    EXPECT_EQ(msg.From().Name(), "张三");
    EXPECT_EQ(msg.From().Address(), "zhang@example.cn");
    ASSERT_EQ(msg.Recipients.Count(), 2u); // the decoded comma stays inside the name
    EXPECT_EQ(msg.Recipients[0].Name(), "Smith, John");
    EXPECT_EQ(msg.Subject, "中文");
    EXPECT_EQ(maildate::ToUnix(msg.Date), 1797327000LL);
    EXPECT_EQ(msg.MsgId(), "<x@y>");
    // The header carried "parent@y" without brackets; parsing adds them, as SetMsgId does.
    EXPECT_EQ(msg.InReplyTo(), "<parent@y>");
    EXPECT_EQ(msg.NewsGroups.Count(), 2u);
    EXPECT_EQ(msg.ReplyTo.EMailAddresses(), "r@y.z");
    EXPECT_EQ(msg.Sender.Name(), "Boss");
    EXPECT_EQ(msg.ReceiptRecipient.Address(), "rr@y.z");
    // Content-Type is taken apart: the getter gives the bare type, while the charset and boundary
    // parameters go to CharSet and MIMEBoundary.
    EXPECT_EQ(msg.ContentType(), "multipart/mixed");
    EXPECT_EQ(msg.CharSet, "utf-8");
    EXPECT_EQ(msg.MIMEBoundary.Boundary(), "bnd");
    EXPECT_EQ(msg.Encoding(), mePlainText); // no MIME-Version
}

TEST(MessageModel, ProcessHeadersDefaultsAndBadValues)
{
    TIdMessage msg;
    msg.Headers.Add("Date: not a date at all");
    msg.Headers.Add("Return-Path: <bounce@x.y>");
    msg.ProcessHeaders();
    EXPECT_EQ(msg.ContentType(), "text/plain");
    EXPECT_EQ(msg.CharSet, "us-ascii");
    // An unreadable date becomes 0 and raises nothing, so callers have to treat 0 as "no date".
    EXPECT_EQ(msg.Date, 0);
    // With no Reply-To line, the address in Return-Path takes its place.
    EXPECT_EQ(msg.ReplyTo.EMailAddresses(), "bounce@x.y");
}

TEST(MessageModel, DateFormatAndParse)
{
    double date = maildate::FromUnix(1797327000LL);
    std::string text = maildate::Format(date);
    // Dates are doubles, so they are compared as whole Unix seconds and not directly.
    EXPECT_EQ(maildate::ToUnix(maildate::Parse(text)), 1797327000LL) << text;
    // Weekday and seconds may be missing, and the two-digit year 26 is read as 2026.
    EXPECT_EQ(maildate::ToUnix(maildate::Parse("15 Dec 26 09:30 GMT")), 1797327000LL);
    // The offset is subtracted: 04:30 at -0500 is 09:30 UTC, the same instant as the other dates.
    // The zone name in parentheses has no effect.
    EXPECT_EQ(maildate::ToUnix(maildate::Parse("Tue, 15 Dec 2026 04:30:00 -0500 (EST)")), 1797327000LL);
    EXPECT_EQ(maildate::Parse(""), 0);
    // Day 45 is rejected with 0 rather than carried over into January.
    EXPECT_EQ(maildate::Parse("Tue, 45 Dec 2026 04:30:00"), 0);
}

TEST(MessageModel, PartContentProperties)
{
    TIdMessage msg;
    TIdText& text = msg.MessageParts.Add<TIdText>();
    // The setter splits the value, so ContentType() returns only "text/html" and the parameters
    // end up, unquoted, in CharSet and Name.
    text.SetContentType("text/html; charset=\"gb2312\"; name=\"a.htm\"");
    EXPECT_EQ(text.ContentType(), "text/html");
    EXPECT_EQ(text.CharSet, "gb2312");
    EXPECT_EQ(text.Name, "a.htm");
    text.SetContentDisposition("attachment; filename=\"=?utf-8?B?5Lit5paHLnR4dA==?=\"");
    EXPECT_EQ(text.ContentDisposition(), "attachment");
    // The encoded word is decoded even though it stands inside a quoted parameter, a form that
    // mail programs do send.
    EXPECT_EQ(text.FileName, "中文.txt");
    // The reference named text is used again after this second Add, so a part has to keep its
    // address while the collection grows.
    TIdText& copy = msg.MessageParts.Add<TIdText>();
    copy.Assign(text);
    EXPECT_EQ(copy.ContentType(), "text/html");
    EXPECT_EQ(copy.FileName, "中文.txt");
    msg.MessageParts.CountParts();
    EXPECT_EQ(msg.MessageParts.TextPartCount(), 2);
    EXPECT_EQ(text.ResolveContentType("text/x; a=b"), "text/x");
    msg.SetEncoding(meMIME);
    // Under MIME an empty type resolves to text/plain, hence the SetEncoding call just before.
    EXPECT_EQ(text.ResolveContentType(""), "text/plain");
}

TEST(MessageModel, AttachmentsLoadAndSave)
{
    testsupport::TempDir dir;
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the attachment reads it.
        std::ofstream(dir / "source.bin", std::ios::binary) << "attachment data";
    }
    TIdMessage msg;
    // Set before LoadFromStream, which is where a part without a file of its own creates one.
    msg.AttachmentTempDirectory = dir.Path().string();
    TIdAttachmentFile& file = msg.MessageParts.Add<TIdAttachmentFile>(dir / "source.bin");
    EXPECT_EQ(file.FileName, "source.bin");
    // A file attached by path belongs to the caller and is not marked temporary; that mark decides
    // what ClearBody may delete.
    EXPECT_FALSE(file.FileIsTempFile());
    file.SaveToFile(dir / "copy.bin");
    EXPECT_EQ(mailtest::ReadFile(dir / "copy.bin"), "attachment data");

    TIdAttachmentFile& temp = msg.MessageParts.Add<TIdAttachmentFile>();
    std::istringstream data("temp data");
    temp.LoadFromStream(data);
    EXPECT_TRUE(temp.FileIsTempFile());
    // The path is copied out because ClearBody destroys the parts, after which both the file and
    // temp references are dangling.
    std::filesystem::path stored = temp.StoredPathName();
    EXPECT_EQ(stored.parent_path(), dir.Path());
    EXPECT_EQ(mailtest::ReadFile(stored), "temp data");
    msg.ClearBody();
    EXPECT_FALSE(std::filesystem::exists(stored)); // temp files go with their part
    EXPECT_TRUE(std::filesystem::exists(dir / "source.bin"));

    TIdAttachmentMemory& memory = msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view("memory"));
    std::ostringstream out;
    memory.SaveToStream(out);
    EXPECT_EQ(out.str(), "memory");
    EXPECT_EQ(memory.DataString(), "memory");
}

TEST(MessageModel, BoundaryShape)
{
    // Repeated 200 times, so that a shape error found only in some boundaries has a chance to turn
    // up.
    for (int i = 0; i < 200; ++i) {
        std::string b = TIdMIMEBoundaryStrings::GenerateBoundary();
        ASSERT_EQ(b.size(), 34u);
        std::size_t at = b.find("=_");
        ASSERT_NE(at, std::string::npos);
        // The "=_" pair occurs exactly once. Quoted-printable text cannot contain it, since "=" is
        // followed there by two hex digits or a line end, so no such body line can be mistaken for
        // a boundary.
        EXPECT_EQ(b.find("=_", at + 1), std::string::npos);
        EXPECT_LT(at + 1, b.size());
        EXPECT_EQ(b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789=_"),
                  std::string::npos);
    }
}

struct TFileNameCase
{
    const char* Name;
    const char* Raw;
    const char* Clean;
};

void PrintTo(const TFileNameCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class FileNameCleaning : public ::testing::TestWithParam<TFileNameCase>
{
};

TEST_P(FileNameCleaning, OneSafeComponent)
{
    EXPECT_EQ(CleanFileName(GetParam().Raw), GetParam().Clean);
}

// Everything up to the last slash or backslash goes, then each reserved or control character
// becomes one underscore: the five characters <>|*" give five. ".." would name the parent folder
// and turns into "_". A path ending in a slash leaves an empty string, so callers must be ready
// for that. The \x01 escape ends at "y" because that is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameCleaning,
    ::testing::Values(TFileNameCase{"Plain", "report.pdf", "report.pdf"},
                      TFileNameCase{"WindowsPath", "C:\\Users\\x\\a.doc", "a.doc"},
                      TFileNameCase{"ParentFolders", "../../etc/passwd", "passwd"},
                      TFileNameCase{"ReservedCharacters", "a:b?.txt", "a_b_.txt"},
                      TFileNameCase{"DotDot", "..", "_"}, TFileNameCase{"FolderOnly", "dir/", ""},
                      TFileNameCase{"ControlAndReserved", "x\x01y<>|*\".txt", "x_y_____.txt"},
                      TFileNameCase{"Chinese", "报价单.pdf", "报价单.pdf"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(MessageCoders, Registries)
{
    EXPECT_THROW(TIdMessageEncoderList::ByName("nope"), EIdException);
    EXPECT_THROW(TIdMessageDecoderList::ByName("nope"), EIdException);
    // "MIME" and "mime" are both found, so lookup ignores letter case.
    for (const char* name : {"MIME", "QP", "binhex4", "UUE", "XXE", "mime"})
        EXPECT_NO_THROW(TIdMessageEncoderList::ByName(name)) << name;
    // That this call throws is established at the top of the test; the exception is caught again
    // only to compare its text, which names the coder asked for.
    try {
        TIdMessageEncoderList::ByName("nope");
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "Message encoder not found: nope");
    }
}

} // namespace
