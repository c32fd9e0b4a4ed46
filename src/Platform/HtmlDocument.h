#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// A parsed HTML document (libxml2's forgiving HTML parser): mail bodies are read, their element
// attributes changed, and the whole document written back. Text is UTF-8 in and out, whatever meta
// tag the document carries.
class THtmlElement
{
public:
    // Lower case.
    std::string TagName() const;
    bool HasAttribute(std::string_view aName) const;
    // Empty when absent.
    std::string Attribute(std::string_view aName) const;
    void SetAttribute(std::string_view aName, std::string_view aValue);

private:
    friend class THtmlDocument;
    explicit THtmlElement(void* aNode) : FNode(aNode) {}
    void* FNode;
};

class THtmlDocument
{
public:
    // Never fails on bad markup: the parser repairs what it can (an empty text gives an empty
    // document).
    explicit THtmlDocument(std::string_view aHtml);
    ~THtmlDocument();
    THtmlDocument(const THtmlDocument&) = delete;
    THtmlDocument& operator=(const THtmlDocument&) = delete;

    static THtmlDocument FromFile(const std::string& aFileName);

    // Every element in document order.
    void ForEachElement(const std::function<void(THtmlElement&)>& aVisit);
    // The outer HTML of the document element, UTF-8 (non-ASCII stays as it is). Note that the
    // serializer percent-escapes URI attributes such as src and href.
    std::string OuterHtml() const;

private:
    void* FDoc = nullptr;
};

// Percent-decoding of a URL text: "%41" becomes "A", "+" a blank; a bad escape raises
// EQuendleError "Invalid HEX digit in URL".
std::string UrlDecode(std::string_view aText);
// Escapes &, <, > and quotes for HTML text.
std::string HtmlEscape(std::string_view aText);
