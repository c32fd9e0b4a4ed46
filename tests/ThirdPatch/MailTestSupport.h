#pragma once

#include "Platform/StreamIO.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include "Support/ChunkedReader.h"
#include "Support/TestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mailtest {

using testsupport::TChunkedReader;

inline std::filesystem::path DataFile(const std::string& aName)
{
    const char* source = std::getenv("QUENDLE_SOURCE_DIR");
    std::filesystem::path root = source ? source : ".";
    return root / "tests" / "ThirdPatch" / "data" / aName;
}

using testsupport::ReadFile;

// The stored form of a message.
inline std::string Saved(TIdMessage& aMsg)
{
    std::ostringstream out;
    aMsg.SaveToStream(out);
    return out.str();
}

// A message read from plain mail text (the stored form) handed over in reads of aChunk bytes.
inline void LoadString(TIdMessage& aMsg, const std::string& aData, std::size_t aChunk = 65536)
{
    aMsg.Clear();
    TChunkedReader reader(aData, aChunk);
    TIdMessageClient client;
    client.ReadMessage(aMsg, reader, false);
}

} // namespace mailtest
