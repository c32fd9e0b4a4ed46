/*
 * Reads HTML through libxml2, lets a caller visit and change its elements, and writes the result
 * back, next to two text helpers for URLs and HTML. THtmlDocument owns the parsed tree, while a
 * THtmlElement only points into it and must not be used after the document is gone. A change made
 * through an element goes straight into the tree, so a later OuterHtml shows it.
 */
#include "Platform/HtmlDocument.h"

#include "Platform/Exceptions.h"
#include "Platform/FileOutStream.h"
#include "Platform/HexDigit.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/xmlsave.h>


namespace {

xmlNodePtr Node(void* aNode) { return static_cast<xmlNodePtr>(aNode); }
// The pointer lasts as long as aText: a temporary made in the argument list lives until the
// libxml2 call returns. The callers build one because a string_view need not end in NUL.
const xmlChar* X(const std::string& aText) { return reinterpret_cast<const xmlChar*>(aText.c_str()); }

// Goes along the siblings and recurses into children. aCall runs before the children are looked
// at, so parents come first; text, comments and the document type are passed over.
void Walk(xmlNodePtr aNode, const std::function<void(xmlNodePtr)>& aCall)
{
    for (xmlNodePtr node = aNode; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE)
            aCall(node);
        if (node->children && node->type == XML_ELEMENT_NODE)
            Walk(node->children, aCall);
    }
}

} // namespace

std::string THtmlElement::TagName() const
{
    std::string name = reinterpret_cast<const char*>(Node(FNode)->name);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Names are compared with case, and the HTML parser stores them in lower case, so ask for "href",
// not "HREF".
bool THtmlElement::HasAttribute(std::string_view aName) const
{
    return xmlHasProp(Node(FNode), X(std::string(aName))) != nullptr;
}

std::string THtmlElement::Attribute(std::string_view aName) const
{
    xmlChar* value = xmlGetProp(Node(FNode), X(std::string(aName)));
    if (!value)
        return {};
    std::string result = reinterpret_cast<const char*>(value);
    // xmlGetProp hands out a copy that the caller must free.
    xmlFree(value);
    return result;
}

void THtmlElement::SetAttribute(std::string_view aName, std::string_view aValue)
{
    xmlSetProp(Node(FNode), X(std::string(aName)), X(std::string(aValue)));
}

THtmlDocument::THtmlDocument(std::string_view aHtml)
{
    std::string text(aHtml);
    // A byte-order mark would be taken as text before the document.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // Told UTF-8 outright: without a meta tag libxml2 would read the bytes as Latin-1.
    FDoc = htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    // ForEachElement and OuterHtml use FDoc without a test, so a failed parse is replaced by an
    // empty document.
    if (!FDoc)
        FDoc = htmlNewDocNoDtD(nullptr, nullptr);
}

THtmlDocument::~THtmlDocument()
{
    if (FDoc)
        xmlFreeDoc(static_cast<xmlDocPtr>(FDoc));
}

THtmlDocument THtmlDocument::FromFile(const std::string& aFileName)
{
    std::optional<std::string> data = ReadWholeFile(aFileName);
    if (!data)
        throw EQuendleError("文件(" + aFileName + ")不存在");
    // Copying is deleted; this works because the returned temporary is built directly in the
    // caller's object.
    return THtmlDocument(*data);
}

void THtmlDocument::ForEachElement(const std::function<void(THtmlElement&)>& aVisit)
{
    xmlNodePtr root = static_cast<xmlDocPtr>(FDoc)->children;
    Walk(root, [&](xmlNodePtr aNode) {
        THtmlElement element(aNode);
        aVisit(element);
    });
}

std::string THtmlDocument::OuterHtml() const
{
    xmlDocPtr doc = static_cast<xmlDocPtr>(FDoc);
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        throw std::bad_alloc();
    // Saved as UTF-8: the default would write every non-ASCII character as an entity.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_AS_HTML | XML_SAVE_NO_DECL);
    if (save) {
        // Top-level nodes other than elements, such as the document type, are left out.
        for (xmlNodePtr node = doc->children; node; node = node->next)
            if (node->type == XML_ELEMENT_NODE)
                xmlSaveTree(save, node);
        // Closing flushes the output, so it must come before the buffer is read.
        xmlSaveClose(save);
    }
    std::string result(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return result;
}

std::string UrlDecode(std::string_view aText)
{
    std::string result;
    result.reserve(aText.size());
    for (std::size_t i = 0; i < aText.size(); ++i) {
        char c = aText[i];
        if (c == '+') {
            result += ' ';
        } else if (c == '%') {
            int high = i + 1 < aText.size() ? HexDigitValue(aText[i + 1]) : -1;
            // A missing digit counts as a bad one: "%4" at the end gives high 4, low -1 and
            // raises.
            int low = i + 2 < aText.size() ? HexDigitValue(aText[i + 2]) : -1;
            if (high < 0 || low < 0)
                throw EQuendleError("Invalid HEX digit in URL");
            result += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            result += c;
        }
    }
    return result;
}

// Looks at each input character once, so the ampersands it adds are not escaped again; text that
// was already escaped is escaped a second time.
std::string HtmlEscape(std::string_view aText)
{
    std::string result;
    result.reserve(aText.size());
    for (char c : aText) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        default: result += c;
        }
    }
    return result;
}
