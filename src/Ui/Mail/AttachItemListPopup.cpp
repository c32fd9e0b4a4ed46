/*
 * Shows the composer's attachments in a popup and edits their list in place.
 * ShowAttachItemListPopup creates the window and a shared TAttachDelete, whose lifetime is carried
 * by the callbacks registered on the popup. Fill rebuilds the rows from the list and sizes the
 * window. Deleting one attachment changes the list and fills again, while deleting all clears the
 * list and closes the popup.
 */
#include "Ui/Mail/AttachItemListPopup.h"

#include "Ui/Skin/DuLib.h"
#include "Ui/Utils/DuPluginUtils.h"

#include <filesystem>

namespace {

constexpr const char* WindowName = "frmWriteMailAttachItemList";
constexpr const char* ListName = "AttachItemList_listbox";
constexpr const char* RowTemplate = "AttachItemList_item_";
constexpr const char* DeleteAllArea = "DeleteAllAttachitem_layout";
constexpr const char* DeletePrefix = "AttachItemList_Delete_";

// The popup's state while it is open: the list it edits and the plugins it fills.
class TAttachDelete
{
public:
    TAttachDelete(TDuPopup* aPopup, TRcMailComplexAttachmentFileList* aList) : FPopup(aPopup), FList(aList)
    {
        TDuWindow* window = aPopup->DuWindow();
        FListBox = window->GetDuPluginByName(ListName);
        FTemplate = window->GetDuPluginByName(RowTemplate);
        FDeleteAll = window->GetDuPluginByName(DeleteAllArea);
        FScrollbar = GetPluginByName(aPopup, "AttachItemList_scrollbar");
    }

    void Fill()
    {
        TDuWindow* window = FPopup->DuWindow();
        std::vector<TDuPlugin*> keep{FTemplate};
        if (FScrollbar)
            keep.push_back(FScrollbar);
        // The template must survive the clearing because every row below is cloned from it; the
        // scrollbar is kept when the window has one.
        DuPluginDeleteChildrenExcept(FListBox, keep);
        const int count = FList ? FList->Count() : 0;
        for (int i = 0; i < count; ++i) {
            const TRcMailComplexAttachmentFile* file = FList->GetItem(i);
            TDuPlugin* row = window->DuPluginClone(FTemplate, FListBox, FListBox->LastChild(), i);
            for (TDuPlugin* child = row->FirstChild(); child; child = child->NextSibling()) {
                if (!window->DuPluginNameMatch("AttachItemList_Name_*", child->Name()))
                    continue;
                // RealFileName wins over FileName(). A null item still gets a row with empty text,
                // which keeps row positions in step with list indexes.
                const std::string shown =
                    file && !file->RealFileName.empty() ? file->RealFileName : (file ? file->FileName() : "");
                child->SetText(std::filesystem::path(shown).filename().string());
                child->SetImage(window->LoadFileIcon(shown));
            }
            window->DuPluginSetVisible(row, true);
        }
        DuLayoutArrange(FListBox);
        const TAttachItemListLayout layout = AttachItemListLayout(count);
        DuPluginSetTop(FDeleteAll, layout.DeleteAllTop);
        const int width = window->DUiWindow()->Geometry().Width;
        FPopup->resize(width, layout.Height);
        window->Invalidate();
    }

    void DeleteAttachment(TDuPlugin* aPlugin)
    {
        const std::string rest = aPlugin->Name().substr(std::string(DeletePrefix).size());
        // Only a plain number may follow the prefix, so "AttachItemList_Delete_3" addresses item 3
        // and a bare prefix is ignored.
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos || !FList)
            return;
        const int index = std::stoi(rest);
        if (index < FList->Count())
            FList->Delete(index);
        // Later items have moved down by one after a deletion, so the rows are rebuilt to match
        // the new indexes.
        Fill();
    }

    void DeleteAllAttachment()
    {
        if (FList)
            FList->Clear();
        FPopup->ClosePopup();
    }

private:
    TDuPopup* FPopup;
    TRcPtr<TRcMailComplexAttachmentFileList> FList;
    TDuPlugin* FListBox;
    TDuPlugin* FTemplate;
    TDuPlugin* FDeleteAll;
    TDuPlugin* FScrollbar;
};

} // namespace

TAttachItemListLayout AttachItemListLayout(int aCount)
{
    // Each attachment adds 30 pixels until the height stops growing at ten: 0 gives 10 and 50, 3
    // gives 100 and 140, 10 or more give 300 and 340.
    const int a = aCount < 10 ? 290 - 30 * aCount : 0;
    return {300 - a, 340 - a};
}

TDuPopup* ShowAttachItemListPopup(QWidget* aOwner, TDuPlugin* aAnchor,
                                  TRcMailComplexAttachmentFileList* aList, std::function<void()> aOnClosed)
{
    if (!aAnchor || !aOwner)
        return nullptr;
    auto* popup = new TDuPopup(aOwner, WindowName);
    auto handler = std::make_shared<TAttachDelete>(popup, aList);
    // Capturing the handler here keeps it alive with the callback, although this callback does not
    // use it.
    popup->SetOnClosed([handler, aOnClosed]() mutable {
        if (aOnClosed)
            aOnClosed();
    });
    popup->DuWindow()->RegisterDuPluginNotifyEvent(
        "DeleteAllAttachItem", dnClick,
        [handler](TDuPlugin*, TDuNotify*) { handler->DeleteAllAttachment(); });
    popup->DuWindow()->RegisterDuPluginNotifyEventForMetch(
        std::string(DeletePrefix) + "*", dnClick,
        [handler](TDuPlugin* aPlugin, TDuNotify*) { handler->DeleteAttachment(aPlugin); });
    // Must come before ShowAt, since Fill sets the size that is passed there.
    handler->Fill();
    const QRect anchor = DuPluginScreenRect(aOwner, aAnchor);
    // QRect::bottom() is the last row inside the anchor, so adding 1 places the popup directly
    // beneath it.
    popup->ShowAt(QPoint(anchor.left() - 5, anchor.bottom() + 1), popup->size(), anchor.top());
    return popup;
}
