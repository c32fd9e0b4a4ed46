#pragma once

#include "Business/AccountMail/MailComplex.h"
#include "Ui/Utils/DuPopup.h"

#include <functional>

// The height rules of the attachment popup for n attachments: a = 290 - 30 x n below 10, else 0;
// the delete-all area's top is 300 - a and the popup's height 340 - a.
struct TAttachItemListLayout
{
    int DeleteAllTop = 0;
    int Height = 0;
};
TAttachItemListLayout AttachItemListLayout(int aCount);

// Shows, below the anchor (5 pixels to its left), the composer's attachments with their file
// icons, names and delete buttons and a button that removes them all; the list is edited in place.
// aOnClosed runs when the popup closes. Nil without an anchor.
TDuPopup* ShowAttachItemListPopup(QWidget* aOwner, TDuPlugin* aAnchor,
                                  TRcMailComplexAttachmentFileList* aList,
                                  std::function<void()> aOnClosed = {});
