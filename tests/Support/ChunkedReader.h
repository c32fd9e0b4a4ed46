#pragma once

#include "Platform/StreamIO.h"

#include <algorithm>
#include <string>

namespace testsupport {

// Delivers its data a few bytes per fill, as a slow connection would, so no state may depend on
// where a read ends.
class TChunkedReader : public TBufferedLineReader
{
public:
    TChunkedReader(std::string aData, std::size_t aChunk) : FData(std::move(aData)), FChunk(aChunk) {}

protected:
    std::size_t Fill(char* aBuffer, std::size_t aSize) override
    {
        std::size_t count = std::min({aSize, FChunk, FData.size() - FPos});
        FData.copy(aBuffer, count, FPos);
        FPos += count;
        return count;
    }

private:
    std::string FData;
    std::size_t FChunk;
    std::size_t FPos = 0;
};

} // namespace testsupport
