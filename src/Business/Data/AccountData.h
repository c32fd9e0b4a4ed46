#pragma once

// Small helpers shared by the per-account kinds of business data.

#include "Core/ResId.h"
#include "Core/SqliteDb.h"

#include <string>
#include <string_view>

// The open Account.db of the account named by element 0 of the path; nil when the path does not
// start at an account or the account (or its database) is missing.
TRcPtr<TSQLiteDatabase> AccountDbOfPath(const TRcResPath* aPath);

// A "like ... escape '\'" pattern that finds aText anywhere: "%" and "_" in aText match only
// themselves. Use with LikeEscapeClause.
std::string LikeContainsPattern(std::string_view aText);
inline constexpr const char* LikeEscapeClause = " escape '\\'";

// Blanks trimmed and ASCII letters upper-cased: the form whole addresses are compared in.
std::string AddressKey(std::string_view aAddress);

// Texts kept in columns declared "String" go in as blobs: that type has numeric affinity and would
// turn "0012" into 12. Read back, a blob gives its bytes; rows written as text read the same.
// Comparisons against such a column use CAST([col] AS TEXT).
void BindUserText(TSQLiteQueryEx& aQuery, int aIndex, std::string_view aText);
