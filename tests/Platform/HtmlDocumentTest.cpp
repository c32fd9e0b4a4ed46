/*
 * Parses small HTML fragments, walks and edits their elements through a callback, and checks the
 * serialized result. The URL and HTML escaping helpers are tested directly, and one of them also
 * decodes an attribute that the serializer has escaped.
 */
#include "Platform/Exceptions.h"
#include "Platform/HtmlDocument.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlDocument, Utf8InAndOutWithoutMetaTag)
{
    THtmlDocument doc("\xEF\xBB\xBF<p>\xE4\xBD\xA0\xE5\xA5\xBD &amp; caf\xC3\xA9</p><img SRC=\"a.png\"><td background=\"b.gif\">x</td>");
    std::vector<std::string> tags;
    doc.ForEachElement([&](THtmlElement& e) {
        tags.push_back(e.TagName());
        if (e.TagName() == "img") {
            EXPECT_EQ(e.Attribute("src"), "a.png");
            e.SetAttribute("src", "cid:qdc_1");
        }
    });
    // The fragment has no html or body tag, so the parser adds both, and the stray td survives
    // outside a table.
    EXPECT_EQ(tags, (std::vector<std::string>{"html", "body", "p", "img", "td"}));
    std::string html = doc.OuterHtml();
    EXPECT_NE(html.find("<p>\xE4\xBD\xA0\xE5\xA5\xBD &amp; caf\xC3\xA9</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"cid:qdc_1\""), std::string::npos) << html;
    // Searching backwards from position 0 can match only at the very start, so nothing may precede
    // the tag.
    EXPECT_EQ(html.rfind("<html>", 0), 0u) << html;
}

TEST(HtmlDocument, SrcValuesComeOutPercentEscapedAndDecodeBack)
{
    THtmlDocument doc("<img src=\"x\">");
    doc.ForEachElement([](THtmlElement& e) {
        if (e.TagName() == "img")
            e.SetAttribute("src", "/tmp/\xE5\x9B\xBE 1.png");
    });
    std::string html = doc.OuterHtml();
    // The 5 skips the characters of src=" so that the value runs to the next quote.
    std::size_t at = html.find("src=\"") + 5;
    std::string src = html.substr(at, html.find('"', at) - at);
    EXPECT_EQ(UrlDecode(src), "/tmp/\xE5\x9B\xBE 1.png") << html;
}

TEST(HtmlDocument, UrlDecodeAndEscape)
{
    EXPECT_EQ(UrlDecode("a%41+b%2f"), "aA b/");
    // Cut-off escapes and non-hex digits must raise an error instead of passing through.
    for (const char* bad : {"%", "%4", "%G1", "x%zz"})
        EXPECT_THROW(UrlDecode(bad), EQuendleError) << bad;
    EXPECT_EQ(HtmlEscape("<a & \"b\">"), "&lt;a &amp; &quot;b&quot;&gt;");
    THtmlDocument empty("");
    EXPECT_NO_THROW(empty.OuterHtml());
}

} // namespace
