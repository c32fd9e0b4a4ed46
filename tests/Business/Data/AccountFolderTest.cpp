/*
 * Pins down the fixed facts about the mail folder types and then the manager that builds on them.
 * The first tests compare plain functions with one table: ordinal, id text, stored code,
 * visibility and caption. The FolderManager tests then go through paths, where the first step must
 * be an account and the last step names the folder. Ids and codes also exist in stored data, so a
 * changed value here means that existing data would be read differently.
 */
#include "Business/Data/AccountFolder.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One expected row per folder type. A type has either a caption key, which is looked up as a
// message text, or a fixed caption; only aftAll has neither.
struct TFolderCase
{
    TAccountFolderType Type;
    int Ordinal;
    const char* IdText;
    // Runs from 1 to 7 for the real folders; 0 belongs to aftAll, which has no stored form.
    int32_t MailTypeCode;
    bool Visible;
    const char* CaptionKey;
    const char* FixedCaption;
};

// The whole folder table: ordinal, fixed id, stored code, visibility and caption of each type.
const TFolderCase FolderCases[] = {
    {aftReceiving, 0, "1F2F83BC9E014CD9A7F69A0FBA0BF983", 1, false, "", "收信进行中"},
    {aftSending, 1, "97E5F5FF370D4AC7BA10C9B35CE3298C", 4, true, "MailSend", ""},
    {aftInBox, 2, "05EE5B2A926342AFB4048AC59B43D89E", 2, true, "MailReceive", ""},
    {aftDraft, 3, "5B525F55DD38425E94752E091E94FB5D", 3, true, "MailDrafts", ""},
    {aftOutBox, 4, "8C6420C0B1304BA78AC2134A4B840060", 5, true, "MailSended", ""},
    {aftThrashBag, 5, "FCC4971724BE4ACE83C4F5971BCB979B", 6, true, "MailTrash", ""},
    {aftMorvekBox, 6, "9F97033B363047F79AC24EC900BE3D1F", 7, false, "", "译后件"},
    {aftAll, 7, "", 0, false, "", ""},
};

TEST(AccountFolderTest, EveryTypeHasItsOrdinalIdCodeAndCaption)
{
    for (const TFolderCase& c : FolderCases) {
        // Adds the ordinal to a failure message, since the checks in the loop look alike for each
        // row.
        SCOPED_TRACE(c.Ordinal);
        EXPECT_EQ(static_cast<int>(c.Type), c.Ordinal);
        EXPECT_EQ(AccountFolderIdText(c.Type), c.IdText);
        EXPECT_EQ(AccountFolderTypeToMailTypeCode(c.Type), c.MailTypeCode);
        EXPECT_EQ(AccountFolderVisible(c.Type), c.Visible);
        EXPECT_EQ(AccountFolderCaptionKey(c.Type), c.CaptionKey);
        EXPECT_EQ(AccountFolderFixedCaption(c.Type), c.FixedCaption);
        // The way back is skipped for aftAll: its empty id text and its code 0 lead to no folder
        // type, which later tests check.
        if (c.Type != aftAll) {
            EXPECT_EQ(AccountFolderTypeByIdText(c.IdText), c.Type);
            EXPECT_EQ(MailTypeCodeToAccountFolderType(c.MailTypeCode), c.Type);
        }
    }
}

// Guards against computing the code from the ordinal. Sending has ordinal 1, so adding one would
// give 2, which is the inbox's code, while the stored code is 4. For the inbox and the drafts,
// code and ordinal happen to be equal.
TEST(AccountFolderTest, StoredCodeDiffersFromOrdinalWhereTheFormatSaysSo)
{
    // The two mixed-up places of the stored form: receiving and sending.
    EXPECT_EQ(AccountFolderTypeToMailTypeCode(aftReceiving), 1);
    EXPECT_EQ(AccountFolderTypeToMailTypeCode(aftSending), 4);
    EXPECT_EQ(AccountFolderTypeToMailTypeCode(aftOutBox), 5);
    // A set drops duplicates, so 8 entries mean that no two types share a code; the 0 of aftAll
    // counts as one of them.
    std::set<int32_t> codes;
    for (const TFolderCase& c : FolderCases)
        codes.insert(AccountFolderTypeToMailTypeCode(c.Type));
    EXPECT_EQ(codes.size(), 8u) << "every type has its own code";
}

TEST(AccountFolderTest, CodesWithoutAFolder)
{
    // The valid codes are 1 to 7, so 0 and 8 are the values just outside. An unknown code gives an
    // empty optional, not a default folder.
    for (int32_t code : {0, -1, 8, 100})
        EXPECT_FALSE(MailTypeCodeToAccountFolderType(code).has_value()) << code;
    // In the other direction an unknown type gives 0, the same code as aftAll.
    EXPECT_EQ(AccountFolderTypeToMailTypeCode(static_cast<TAccountFolderType>(42)), 0);
}

// Lookup is a comparison of the exact text: lower case and a trailing space both fail. The empty
// text finds nothing either, although it is the id text of aftAll.
TEST(AccountFolderTest, IdTextsMatchExactly)
{
    EXPECT_FALSE(AccountFolderTypeByIdText("").has_value());
    EXPECT_FALSE(AccountFolderTypeByIdText("05ee5b2a926342afb4048ac59b43d89e").has_value());
    EXPECT_FALSE(AccountFolderTypeByIdText("05EE5B2A926342AFB4048AC59B43D89E ").has_value());
}

// This order is not the one of the ordinals: drafts come before sending. aftMorvekBox and aftAll
// are not part of it.
TEST(AccountFolderTest, ListOrderIsReceivingInboxDraftsOutboxSentTrash)
{
    const TAccountFolderType expected[] = {aftReceiving, aftInBox, aftDraft, aftSending, aftOutBox, aftThrashBag};
    // Asserted, not just expected, because the loop would otherwise read past the end of the
    // shorter array.
    ASSERT_EQ(AccountFolderListOrder.size(), std::size(expected));
    for (std::size_t i = 0; i < AccountFolderListOrder.size(); ++i)
        EXPECT_EQ(AccountFolderListOrder[i], expected[i]) << i;
}

} // namespace

namespace {

class FolderManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAccountFolderManager::BuildInstance();
        // The answer contains the key, so a caption in a test shows which key was asked for, and
        // also that a fixed caption did not go through the lookup.
        TAccountFolderManager::SetMessageTextLookup([](const std::string& aKey) { return "text of " + aKey; });
    }
    void TearDown() override
    {
        // The lookup is set on the class and not on the instance, so it is cleared here and does
        // not rely on the release to do it.
        TAccountFolderManager::SetMessageTextLookup(nullptr);
        TAccountFolderManager::ReleaseInstance();
    }

    static TRcPtr<TRcResId> Id(TResType aType, const std::string& aText)
    {
        return TRcPtr<TRcResId>::Adopt(new TRcResId(aType, aText));
    }
    static TRcPtr<TRcResPath> Path(std::vector<TRcResId*> aIds) { return MakeRc<TRcResPath>(aIds); }

    TRcPtr<TRcResId> FAccountA = Id(rtAccount, "AAAA");
    TRcPtr<TRcResId> FAccountB = Id(rtAccount, "BBBB");
};

// Folders are listed for a path that consists of the account alone. A path that already leads into
// a folder, or no path, gives null and not an empty list.
TEST_F(FolderManager, AnAccountListsSixFoldersInOrder)
{
    TRcPtr<TRcList<TRcResId>> folders = AccountFolderManager()->GetFolders(Path({FAccountA.Get()}).Get());
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->Count(), 6);
    // The same six types as in AccountFolderListOrder, here as ids.
    const char* expected[] = {AccountFolderReceivingId, AccountFolderInBoxId,   AccountFolderDraftId,
                              AccountFolderSendingId,   AccountFolderOutBoxId, AccountFolderThrashBagId};
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(folders->GetItem(i)->IsType(rtAccountMailFolder));
        EXPECT_EQ(folders->GetItem(i)->Id(), expected[i]) << i;
    }
    TRcPtr<TRcResId> inbox = Id(rtAccountMailFolder, AccountFolderInBoxId);
    EXPECT_FALSE(AccountFolderManager()->GetFolders(Path({FAccountA.Get(), inbox.Get()}).Get()));
    EXPECT_FALSE(AccountFolderManager()->GetFolders(nullptr));
}

// A folder is recognised by the kind and the text of the path's last step together: the inbox text
// on a mail id is not a folder. GetFolder has to agree with GetFolderType in each case.
TEST_F(FolderManager, FolderTypeOfAPath)
{
    struct TCase
    {
        TResType Type;
        const char* Text;
        bool Found;
        TAccountFolderType Expected;
    };
    const TCase cases[] = {
        {rtAccountMailFolder, AccountFolderMorvekBoxId, true, aftMorvekBox},
        {rtAccountMailFolder, AccountFolderSendingId, true, aftSending},
        {rtAccountMailFolder, AccountFolderReceivingId, true, aftReceiving},
        {rtAccountMailFolder, "00000000000000000000000000000000", false, aftAll},
        {rtAccountMail, AccountFolderInBoxId, false, aftAll}, // right text, wrong kind
    };
    for (const TCase& c : cases) {
        TRcPtr<TRcResId> id = Id(c.Type, c.Text);
        // Reset for each case, so a value left by the previous one cannot pass as the answer. No
        // case expects aftAll as a found type.
        TAccountFolderType type = aftAll;
        EXPECT_EQ(AccountFolderManager()->GetFolderType(Path({FAccountA.Get(), id.Get()}).Get(), type), c.Found)
            << c.Text;
        if (c.Found) {
            EXPECT_EQ(type, c.Expected);
        }
        EXPECT_EQ(static_cast<bool>(AccountFolderManager()->GetFolder(Path({FAccountA.Get(), id.Get()}).Get())),
                  c.Found);
    }
    TAccountFolderType type = aftAll;
    EXPECT_FALSE(AccountFolderManager()->GetFolderType(nullptr, type));
}

TEST_F(FolderManager, FoldersCarryTheirCaptions)
{
    const std::pair<TAccountFolderType, std::string> cases[] = {
        {aftReceiving, "收信进行中"},       {aftSending, "text of MailSend"},   {aftInBox, "text of MailReceive"},
        {aftDraft, "text of MailDrafts"},  {aftOutBox, "text of MailSended"}, {aftThrashBag, "text of MailTrash"},
        {aftMorvekBox, "译后件"}};
    for (const auto& [type, caption] : cases) {
        // The path is built from the shared id of the type, so this also runs from type to id and
        // back to the type.
        TRcPtr<TRcAccountFolder> folder =
            AccountFolderManager()->GetFolder(Path({FAccountA.Get(), AccountFolderResId(type)}).Get());
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->Name(), caption);
        EXPECT_EQ(folder->ToString(), caption);
        EXPECT_EQ(folder->Typ(), type);
        // Receiving and aftMorvekBox are the two hidden types, the same two that have a fixed
        // caption.
        EXPECT_EQ(folder->Visiable(), type != aftReceiving && type != aftMorvekBox);
        EXPECT_TRUE(folder->ResId()->Equals(AccountFolderResId(type)));
    }
}

TEST_F(FolderManager, StandardFolderPathsShareTheFixedIds)
{
    TRcPtr<TRcResPath> a = AccountFolderManager()->GetStandardFolderResPath(Path({FAccountA.Get()}).Get(), aftSending);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Count(), 2);
    EXPECT_EQ(a->At(0)->Id(), "AAAA");
    EXPECT_EQ(a->At(1)->Id(), "97E5F5FF370D4AC7BA10C9B35CE3298C");
    EXPECT_TRUE(a->At(1)->IsType(rtAccountMailFolder));

    // The given path may lead deeper than the account. Only its account step is used: from account
    // B's drafts the result is account B with the sending folder.
    TRcPtr<TRcResPath> deep = Path({FAccountB.Get(), AccountFolderResId(aftDraft)});
    TRcPtr<TRcResPath> b = AccountFolderManager()->GetStandardFolderResPath(deep.Get(), aftSending);
    // Compares the pointers and not the texts: both paths must hold the very same id object.
    EXPECT_EQ(b->At(1), a->At(1)) << "one shared id object";
    // The accounts differ, so the paths are not equal despite the shared last step.
    EXPECT_FALSE(a->Equals(b.Get()));

    // aftAll has no id, so no path can be built for it.
    EXPECT_FALSE(AccountFolderManager()->GetStandardFolderResPath(Path({FAccountA.Get()}).Get(), aftAll));
    // A path that does not begin with an account gives null too.
    TRcPtr<TRcResId> mail = Id(rtAccountMail, "M");
    EXPECT_FALSE(AccountFolderManager()->GetStandardFolderResPath(Path({mail.Get()}).Get(), aftInBox));
    EXPECT_FALSE(AccountFolderManager()->GetStandardFolderResPath(nullptr, aftInBox));
    EXPECT_EQ(AccountFolderResId(aftAll), nullptr);
}

} // namespace
