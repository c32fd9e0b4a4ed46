/*
 * Loads a message while noting each attachment's parent index as the attachment is created, then
 * writes those indexes back once reading has finished; the path overload opens the file and hands
 * its stream to the same routine.
 */
#include "ThirdPatch/MessageLoad.h"

#include "ThirdPatch/IdException.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <fstream>
#include <map>

void LoadMessageKeepingParents(TIdMessage& aMsg, std::istream& aStream, bool aHeadersOnly)
{
    std::map<const TIdMessagePart*, int> parents;
    auto previous = aMsg.OnCreateAttachment;
    // The handler captures locals by reference, so it must be off the message again before this
    // function ends, on the throwing path too.
    aMsg.OnCreateAttachment = [&](TIdMessage& aSender, const TIdHeaderList& aHeaders, TIdAttachment*& aAttachment) {
        if (previous)
            previous(aSender, aHeaders, aAttachment);
        if (!aAttachment)
            aAttachment = &aSender.MessageParts.Add<TIdAttachmentFile>();
        parents[aAttachment] = aSender.MIMEBoundary.ParentPart();
    };
    try {
        TIdMessageClient::LoadMessageFromStream(aMsg, aStream, aHeadersOnly);
    } catch (...) {
        aMsg.OnCreateAttachment = previous;
        throw;
    }
    aMsg.OnCreateAttachment = previous;
    for (std::size_t i = 0; i < aMsg.MessageParts.Count(); ++i) {
        TIdMessagePart& part = aMsg.MessageParts[i];
        auto it = parents.find(&part);
        // Only a parent that precedes the part in the list is written back: part 3 may take parent
        // 2, but not 3.
        if (it != parents.end() && part.PartType() == mptAttachment && it->second < static_cast<int>(i))
            part.ParentPart = it->second;
    }
}

void LoadMessageKeepingParents(TIdMessage& aMsg, const std::filesystem::path& aFileName, bool aHeadersOnly)
{
    std::ifstream file(aFileName, std::ios::binary);
    if (!file)
        throw EIdMessageCannotLoad("Cannot load message from file " + aFileName.string());
    LoadMessageKeepingParents(aMsg, file, aHeadersOnly);
}
