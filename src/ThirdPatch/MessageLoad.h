#pragma once

#include <filesystem>
#include <iosfwd>

class TIdMessage;

// Reads the stored form of a message (as TIdMessage::LoadFromStream) and makes sure every
// attachment part names the multipart part it was read in. The reader takes an attachment's
// parent only after its data, when the closing boundary of its multipart may already have been
// seen, so the last attachment of a multipart/related would land one level up; the parent in force
// when the part began is the true one.
void LoadMessageKeepingParents(TIdMessage& aMsg, std::istream& aStream, bool aHeadersOnly = false);
void LoadMessageKeepingParents(TIdMessage& aMsg, const std::filesystem::path& aFileName, bool aHeadersOnly = false);
