// libFuzzer target: any bytes read as a mail file, attachments held in memory.
#include "Platform/Exceptions.h"
#include "Platform/StreamIO.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    TIdMessage msg;
    msg.OnCreateAttachment = [](TIdMessage& aMsg, const TIdHeaderList&, TIdAttachment*& aAttachment) {
        aAttachment = &aMsg.MessageParts.Add<TIdAttachmentMemory>();
    };
    TStringLineReader lines(std::string(reinterpret_cast<const char*>(aData), aSize));
    try {
        TIdMessageClient().ReadMessage(msg, lines);
    } catch (const EQuendleError&) {
        // A clear error is an answer; a crash, a leak or undefined behaviour is not.
    }
    return 0;
}
