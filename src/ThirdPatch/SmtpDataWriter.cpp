#include "ThirdPatch/SmtpDataWriter.h"

#include "ThirdPatch/MailText.h"

namespace {

// The field name of a header line ("Bcc" of "Bcc : x"), empty for a line that is no field.
std::string_view FieldName(std::string_view aLine)
{
    std::size_t colon = aLine.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view name = aLine.substr(0, colon);
    while (!name.empty() && textutil::IsBlank(name.back()))
        name.remove_suffix(1);
    return name;
}

} // namespace

void TSmtpDataWriter::Write(std::string_view aBytes)
{
    FCount += aBytes.size();
    // Lines are collected whole: the header needs the field name, the body the line start for the
    // dot. Body lines of any size go through FLine, which stays one line long at most.
    std::size_t pos = 0;
    if (FPendingCR && !aBytes.empty()) {
        FPendingCR = false;
        if (aBytes[0] == '\n')
            ++pos;
        Line(FLine);
        FLine.clear();
    }
    while (pos < aBytes.size()) {
        std::size_t end = aBytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            FLine.append(aBytes.substr(pos));
            break;
        }
        FLine.append(aBytes.substr(pos, end - pos));
        if (aBytes[end] == '\r') {
            if (end + 1 == aBytes.size()) {
                // The LF that may follow comes with the next chunk.
                FPendingCR = true;
                break;
            }
            pos = aBytes[end + 1] == '\n' ? end + 2 : end + 1;
        } else {
            pos = end + 1;
        }
        Line(FLine);
        FLine.clear();
    }
    if (FOut.size() >= BlockSize)
        Flush();
}

void TSmtpDataWriter::Line(std::string_view aLine)
{
    if (FInHeader) {
        HeaderLine(aLine);
        return;
    }
    if (!aLine.empty() && aLine.front() == '.')
        Emit(".");
    Emit(aLine);
    Emit("\r\n");
}

void TSmtpDataWriter::HeaderLine(std::string_view aLine)
{
    if (aLine.empty()) {
        FInHeader = false;
        FDroppingField = false;
        Emit("\r\n");
        return;
    }
    if (textutil::IsBlank(aLine.front())) {
        // A continuation line belongs to the field before it.
        if (FDroppingField)
            return;
    } else {
        std::string_view name = FieldName(aLine);
        FDroppingField = textutil::SameText(name, "Bcc") || textutil::SameText(name, "Resent-Bcc");
        if (FDroppingField)
            return;
    }
    if (aLine.front() == '.')
        Emit(".");
    Emit(aLine);
    Emit("\r\n");
}

void TSmtpDataWriter::Emit(std::string_view aBytes)
{
    FOut.append(aBytes);
}

void TSmtpDataWriter::Flush()
{
    if (!FOut.empty())
        FInner.Write(FOut);
    FOut.clear();
}

void TSmtpDataWriter::Finish()
{
    if (FPendingCR || !FLine.empty()) {
        FPendingCR = false;
        Line(FLine);
        FLine.clear();
    }
    Emit(".\r\n");
    Flush();
}
