#pragma once

#include "Business/Server/SendReceiveRunners.h"

// The scheduler's slots that stand on the mail store and the account's lists.

// Moves the mails of the request's folder whose state is in its set to its target folder with its
// new state, in the account mail manager's transaction; the moved received mails join the not-read
// new mail list when asked. Returns how many moved. The source must be the receiving or the sending
// folder; a target folder the account has not got is an assertion failure.
int MoveJobMails(const TMailMoveRequest& aRequest);
// Reloads the name lists and the subject filters of the account.
void ReloadAccountFilters(TRcResPath* aAccountPath);

// Fills MoveMails and ReloadFilters.
void InstallMailStoreRunners(TSendReceiveRunners& aRunners);
