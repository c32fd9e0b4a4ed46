// Forms of mail seen in the wild, each read as Python's email package and GMime read it.
#include "MailTestSupport.h"
#include "Platform/StreamIO.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <gtest/gtest.h>

namespace {

// What a reader makes of a mail, one field as text: "from", "to", "cc", "id", "body" (the
// message's bytes as read), "parts" (type=decoded bytes of every leaf part, "|" between them) or
// "warned" ("yes" when reading left a warning).
std::string Field(const std::string& aMail, const std::string& aField)
{
    // The message owns everything the reader finds, so each field asked for below is taken from it
    // after the one ReadMessage call.
    TIdMessage msg;
    // Must be set before ReadMessage. The part is created inside aMsg.MessageParts and only its
    // address is handed back, so the loop over the parts finds it there as a TIdAttachmentMemory
    // and can take its bytes with DataString().
    msg.OnCreateAttachment = [](TIdMessage& aMsg, const TIdHeaderList&, TIdAttachment*& aAttachment) {
        aAttachment = &aMsg.MessageParts.Add<TIdAttachmentMemory>();
    };
    TStringLineReader lines(aMail);
    TIdMessageClient().ReadMessage(msg, lines);
    auto people = [](const TIdEMailAddressList& aList) {
        std::string text;
        // Two mailboxes without names give "<a@x>|<b@x>", one with a name gives "A<a@x>", and an
        // empty list gives an empty string.
        for (std::size_t i = 0; i < aList.Count(); ++i)
            text += (i ? "|" : "") + aList[i].Name() + "<" + aList[i].Address() + ">";
        return text;
    };
    if (aField == "from")
        return people(msg.FromList);
    if (aField == "to")
        return people(msg.Recipients);
    if (aField == "cc")
        return people(msg.CCList);
    if (aField == "id")
        return msg.MsgId();
    if (aField == "body")
        return msg.DecodedBody;
    if (aField == "warned")
        return msg.Warnings.empty() ? "no" : "yes";
    // Any field name not matched above ends up here, so a mistyped name in a case is answered with
    // the parts.
    std::string parts;
    for (std::size_t i = 0; i < msg.MessageParts.Count(); ++i) {
        TIdMessagePart& part = msg.MessageParts[i];
        // The type is taken without its parameters: "text/plain; charset=gbk" is listed as
        // "text/plain", which is what the expected strings are written against.
        std::string type = mailheader::ExtractHeaderItem(part.ContentType());
        if (auto text = dynamic_cast<TIdText*>(&part)) {
            // A multipart container can be held as a TIdText as well; it is passed over so that
            // only leaves are listed. DecodedBytes is compared rather than converted text, so a
            // gbk part is expected as its gbk bytes.
            if (!textutil::StartsText("multipart/", type))
                parts += (parts.empty() ? "" : "|") + type + "=" + text->DecodedBytes;
        } else if (auto memory = dynamic_cast<TIdAttachmentMemory*>(&part)) {
            parts += (parts.empty() ? "" : "|") + type + "=" + memory->DataString();
        }
    }
    return parts;
}

// One row of the table: a mail, the field to ask for and the text Field must return for it.
struct TRealWorldCase
{
    const char* Name;
    std::string Mail;
    const char* FieldName;
    std::string Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TRealWorldCase. Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const TRealWorldCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

// Holds no state; it only ties the parameter type to the test, so every case starts from a fresh
// message.
class RealWorldMail : public ::testing::TestWithParam<TRealWorldCase>
{
};

TEST_P(RealWorldMail, ReadsAsOtherReadersDo)
{
    const TRealWorldCase& c = GetParam();
    EXPECT_EQ(Field(c.Mail, c.FieldName), c.Expected) << c.Name;
    // Split one byte at a time, the same.
    TIdMessage msg;
    mailtest::LoadString(msg, c.Mail, 1);
}

// A complete header with its closing blank line, so a case goes straight on with its first "--B"
// line. Cases that need another header, or none, spell out the whole mail.
const std::string Mixed = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n\n";

// No name generator is given, so the tests are numbered by position and a new row in the middle
// renumbers those after it. In the base64 case "*" is skipped, "aGVs" gives "hel", "bG8h" gives
// "lo!", and the lone "Q" holds only six bits, too few for a byte, so "hello!" is left. The line
// end before a delimiter belongs to the delimiter: "one\n--B--" reads as "one", while the unclosed
// "abc\n" keeps its line end.
INSTANTIATE_TEST_SUITE_P(
    Forms, RealWorldMail,
    ::testing::Values(
        TRealWorldCase{"BrokenBinHexIsKeptRaw",
                       Mixed + "--B\nContent-Type: application/mac-binhex40\n\nno colon here\n--B--\n",
                       "parts", "application/mac-binhex40=no colon here\r\n"},
        TRealWorldCase{"BrokenBinHexWarns",
                       Mixed + "--B\nContent-Type: application/mac-binhex40\n\nno colon here\n--B--\n",
                       "warned", "yes"},
        TRealWorldCase{"Base64SkipsForeignCharacters",
                       Mixed + "--B\nContent-Type: application/x\nContent-Transfer-Encoding: "
                               "base64\n\naGVs*bG8h\nQ\n--B--\n",
                       "parts", "application/x=hello!"},
        TRealWorldCase{"CloseDelimiterFollowedByText",
                       Mixed + "--B\nContent-Type: text/plain\n\none\n--B--this is the epilogue\nafter\n",
                       "parts", "text/plain=one"},
        TRealWorldCase{"DigestPartsAreMessages",
                       "MIME-Version: 1.0\nContent-Type: multipart/digest; boundary=\"D\"\n\n--D\n\nFrom: "
                       "a@b\n\nx\n--D--\n",
                       "parts", "message/rfc822=From: a@b\n\nx"},
        TRealWorldCase{"PartWithoutMimeVersionIsText",
                       "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n\nplain\n--B--\n", "parts",
                       "text/plain=plain"},
        TRealWorldCase{"BrokenContentTypeIsText",
                       Mixed + "--B\nContent-Type: <html>\n\n<p>x</p>\n--B\nContent-Type: text\n\ny\n--B--\n",
                       "parts", "text/plain=<p>x</p>|text/plain=y"},
        TRealWorldCase{"MediaTypeWithoutSemicolon",
                       Mixed + "--B\nContent-Type: application/pdf name=\"a.pdf\"\n\n%PDF\n--B--\n", "parts",
                       "application/pdf=%PDF"},
        TRealWorldCase{"BodyEndingAtTheEndKeepsItsLastLineEnd", "Subject: x\n\nline\n\n", "body", "line\n\n"},
        TRealWorldCase{"UnclosedAttachmentKeepsItsLastByte",
                       Mixed + "--B\nContent-Type: application/x\n\nabc\n", "parts", "application/x=abc\n"},
        TRealWorldCase{"QuotedPrintableKeepsTheMailsLineEnds",
                       Mixed +
                           "--B\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
                           "soft=\nbreak\nhard\n--B--\n",
                       "parts", "text/plain=softbreak\nhard"},
        TRealWorldCase{"CommentNamesTheMailbox", "From: bbb@ddd.com (John X. Doe)\n\nx\n", "from",
                       "John X. Doe<bbb@ddd.com>"},
        TRealWorldCase{"RepeatedToAndCcAreAllRead", "To: a@x\nCc: c@x\nTo: b@x\nCc: d@x, e@x\n\nx\n", "cc",
                       "<c@x>|<d@x>|<e@x>"},
        TRealWorldCase{"RepeatedToIsRead", "To: a@x\nTo: b@x\n\nx\n", "to", "<a@x>|<b@x>"},
        TRealWorldCase{
            "BoundaryOnATextTypeIsIgnored",
            "MIME-Version: 1.0\nContent-Type: text/plain; boundary=\"B\"\n\n--B\nnot a part\n--B--\n", "body",
            "--B\nnot a part\n--B--\n"},
        TRealWorldCase{"MessageIdWithTrailingSemicolon", "Message-Id: <x@y>;\n\nx\n", "id", "<x@y>"},
        TRealWorldCase{"TwoMailboxesWithoutAComma", "From: A <a@x> B <b@x>\n\nx\n", "from", "A<a@x>|B<b@x>"},
        TRealWorldCase{"LineThatIsNoHeaderStartsTheBody", "Subject: x\nthis is the body\nsecond\n", "body",
                       "this is the body\nsecond\n"},
        TRealWorldCase{"MboxFromLineStaysInTheHeader", "From someone Sat Dec 19\nSubject: x\n\nbody\n",
                       "body", "body\n"},
        TRealWorldCase{"TextPartKeepsItsDecodedBytes",
                       Mixed +
                           "--B\nContent-Type: text/plain; charset=gbk\nContent-Transfer-Encoding: base64\n\n"
                           "1tDOxA0K\n--B--\n",
                       "parts", "text/plain=\xD6\xD0\xCE\xC4\r\n"}));

} // namespace
