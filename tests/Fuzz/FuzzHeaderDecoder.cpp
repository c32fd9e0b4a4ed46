// libFuzzer target: any bytes as a header value, decoded and taken apart into parameters.
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/HeaderList.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    std::string value(reinterpret_cast<const char*>(aData), aSize);
    THeaderDecodeReport report;
    report.MaxEncodedWords = 1000;
    DecodeHeaderText(value, &report);
    mailheader::ExtractHeaderSubItem(value, "filename");
    mailheader::RemoveHeaderEntry(value, "charset");
    return 0;
}
