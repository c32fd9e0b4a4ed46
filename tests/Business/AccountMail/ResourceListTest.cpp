/*
 * Stores a small set of objects through the kind managers and checks which ids the resource
 * manager's List gives back for a path, a type and an optional list operation. SetUp builds the
 * managers and registers the visitor factories; TearDown undoes these steps in exactly the reverse
 * order. The test keeps the ids and paths of what it stored, writes the queries as rows of a
 * table, and runs each row through Walk. The checks after the table cover what Walk cannot tell: a
 * nil list, GetOne, visitors over a given list of ids, and the errors thrown.
 */
#include "Business/Data/DataKindFixture.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/AccountMailResVisitors.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountSign.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/Conversation.h"
#include "Business/Data/Letter.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Data/ResVisitors.h"
#include "Business/Data/Secretary.h"
#include "Business/Data/Template.h"

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The parent folders are made first because an ofstream creates a file but not a folder. The
// stream is a temporary, so it is flushed and closed at the end of the statement and an import can
// read the file straight away. Existing content is replaced.
void Write(const fs::path& aFile, const std::string& aText)
{
    fs::create_directories(aFile.parent_path());
    std::ofstream(aFile, std::ios::binary) << aText;
}

// Every kind's manager on one data folder, with every layer's visitor factories registered.
class ResourceListTest : public DataKindFixture
{
protected:
    // The order matters mainly for TearDown, which mirrors it: a manager added here needs its
    // release at the mirrored place there, so that it goes before whatever was built ahead of it.
    void SetUp() override
    {
        DataKindFixture::SetUp();
        TAccountFolderManager::BuildInstance();
        TAccountAddressBookGroupManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        TTemplateManager::BuildInstance();
        TLetterManager::BuildInstance();
        TNameListManager::BuildInstance();
        TMailFilterManager::BuildInstance();
        TSecretaryManager::BuildInstance();
        TConversationManager::BuildInstance();
        TConversationItemManager::BuildInstance();
        TAccountMailManager::BuildInstance();
        TRcResourceManager::BuildInstance();
        // The factories come last, once the managers and the resource manager exist. Registering a
        // layer that is already registered throws, as the end of the test shows, so each
        // registration here needs its partner in TearDown or the next test would fail in SetUp.
        RegisterBusinessDataResVisitorFactories();
        RegisterAccountMailResVisitorFactories();
    }
    // The visitor factories go first, the account-mail layer before the data layer, and only then
    // the managers.
    void TearDown() override
    {
        UnRegisterAccountMailResVisitorFactories();
        UnRegisterBusinessDataResVisitorFactories();
        // This has to stand after both layers have unregistered; any earlier, the factories of the
        // remaining layer would still be there.
        CheckResVisitorFactoriesUnregistered();
        TRcResourceManager::ReleaseInstance();
        TAccountMailManager::ReleaseInstance();
        TConversationItemManager::ReleaseInstance();
        TConversationManager::ReleaseInstance();
        TSecretaryManager::ReleaseInstance();
        TMailFilterManager::ReleaseInstance();
        TNameListManager::ReleaseInstance();
        TLetterManager::ReleaseInstance();
        TTemplateManager::ReleaseInstance();
        TAccountAddressBookManager::ReleaseInstance();
        TAccountAddressBookGroupManager::ReleaseInstance();
        TAccountFolderManager::ReleaseInstance();
        DataKindFixture::TearDown();
    }

    // Collects the ids in the order in which List hands them out, so a caller can check the order
    // too. A null path asks for the top-level kinds such as accounts, and a null operation asks
    // for the plain list.
    static std::vector<std::string> Walk(TRcResPath* aPath, TResType aType, IListOpertion* aOpertion)
    {
        std::vector<std::string> ids;
        ResourceManager()->List(
            aPath, aType, [&](TRcResId* aId) { ids.push_back(aId->Id()); }, aOpertion);
        return ids;
    }

    // Gives the path one step below aPath and leaves aPath itself as it is. The type matters as
    // much as the text: the same id text under another type leads to another kind of object.
    static TRcResPath* Under(const TRcResPath* aPath, TResType aType, const std::string& aId)
    {
        return aPath->Append(MakeRc<TRcResId>(aType, aId).Get());
    }

    // The save and import calls return the path of the stored object, and its last step carries
    // the object's id. The path must not be null, which is why the two import results are asserted
    // before they come here.
    static std::string Saved(TRcResPath* aPath) { return aPath->Last()->Id(); }

    // Builds a mail in memory only; the caller decides on the folder by saving it. The uid is
    // derived from the mail's own resource id, so mails with different ids also have different
    // uids. The date is a parameter because the default listing is ordered by it.
    TRcPtr<TRcMail> Mail(const std::string& aSubject, double aDate)
    {
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        mail->SetSubject(aSubject);
        mail->SetFrom("li@x.cn");
        mail->SetTto("me@example.com");
        mail->SetDate(aDate);
        mail->SetUid("uid-" + mail->ResId()->Id());
        return mail;
    }
};

// Stores the objects first and queries them afterwards, since the table rows need the ids that
// saving produced. The smart pointers declared along the way keep the paths and list operations
// alive until the last row has run.
TEST_F(ResourceListTest, EveryKindListsItsStoredIdsThroughTheManager)
{
    TRcPtr<TRcResPath> account = NewAccount("me@example.com");
    // Mails teach the address book their senders: they go to an account of their own.
    TRcPtr<TRcResPath> mailAccount = NewAccount("mail@example.com");

    // Mails: two in the inbox.
    TRcPtr<TRcResPath> inbox(Under(mailAccount.Get(), rtAccountMailFolder, AccountFolderIdText(aftInBox)));
    // The values are chosen so that the two orders differ: by date the newer Beta (46000) comes
    // before Alpha (45000), by subject Alpha comes before Beta. With the dates swapped, the
    // default order and the subject order could not be told apart.
    TRcPtr<TRcMail> alpha = Mail("Alpha", 45000);
    TRcPtr<TRcMail> beta = Mail("Beta", 46000);
    // The path of the saved mail is kept because it is a query of its own: listing mails below a
    // mail, instead of below a folder, gives the related mails, here both of them.
    TRcPtr<TRcResPath> alphaPath(AccountMailManager()->SaveMail(inbox.Get(), alpha.Get()));
    AccountMailManager()->SaveMail(inbox.Get(), beta.Get());
    auto bySubject = MakeRc<TRcAccountMailListOpertionImpl>();
    bySubject->FSortMode = amlosmSubject;
    auto betaOnly = MakeRc<TRcAccountMailListOpertionImpl>();
    // Lower case on purpose: the row expects the mail with the subject "Beta", so the match
    // ignores case.
    betaOnly->FSubjectContainText = "beta";
    auto badSort = MakeRc<TRcAccountMailListOpertionImpl>();
    // Such a value gives no list at all; it does not fall back to the default order.
    badSort->FSortMode = static_cast<TAccountMailListOpertionSordMode>(5);

    // Address book: a group with one contact, one ungrouped contact.
    TRcPtr<TRcResPath> book = ResourceManager()->GetOne(account.Get(), rtAccountAddressBookFolder);
    ASSERT_TRUE(book);
    TRcAddressBookGroup* groupObject = AccountAddressBookGroupManager()->CreateAddressBookGroup();
    groupObject->SetName("A");
    TRcPtr<TRcResPath> group(AccountAddressBookGroupManager()->SaveAddressBookGroup(book.Get(), groupObject));
    TRcAddressBook* alice = AccountAddressBookManager()->CreateAddressBook();
    alice->SetEmail("alice@x.cn");
    // The path given to the save decides the membership: below the group's path Alice becomes a
    // member of "A".
    const std::string aliceId = Saved(AccountAddressBookManager()->SaveAddressBook(group.Get(), alice));
    TRcAddressBook* bob = AccountAddressBookManager()->CreateAddressBook();
    bob->SetEmail("bob@x.cn");
    // A contact without a group is saved below a group step too, with NoGroupIdText as its id.
    const std::string bobId = Saved(AccountAddressBookManager()->SaveAddressBook(
        Under(book.Get(), rtAccountAddressBookGroup, NoGroupIdText), bob));
    // The operation tells List which group ids stand for "all contacts" and "no group". The two
    // texts are free choices and only have to match the last step of the queried path: a path
    // ending in "ALL" gives Alice and Bob, one ending in "NONE" gives Bob alone.
    auto contacts = MakeRc<TRcContactsListOpertionImpl>();
    contacts->FAllPathid = "ALL";
    contacts->FNoGroupPathid = "NONE";

    // Templates and letters: one user template in folder 2 (language 2), one user letter.
    TemplateManager()->SetTemplateList({"1=信封", "2=内容"});
    TemplateManager()->Init();
    LetterManager()->Init();
    // Templates and letters belong to no account, hence the null path.
    TRcPtr<TRcResPath> templateRoot = ResourceManager()->GetOne(nullptr, rtTemplateFolder);
    TRcPtr<TRcResPath> letterRoot = ResourceManager()->GetOne(nullptr, rtLetterFolder);
    ASSERT_TRUE(templateRoot && letterRoot);
    TRcPtr<TRcResPath> content(Under(templateRoot.Get(), rtTemplateFolder, "2"));
    const fs::path source = FDir / "source";
    Write(source / "index.html", "<html></html>");
    Write(source / "preview.svg", "<svg/>");
    // The preview and the index file are named relative to the source folder. The final 2 is the
    // language, which the list operations below filter by; the target folder has the id "2" as
    // well, but that is a separate value.
    TRcResPath* mine =
        TemplateManager()->ImportTemplate(source, "mine", "preview.svg", "index.html", content.Get(), 2);
    ASSERT_NE(mine, nullptr);
    const std::string templateId = Saved(mine);
    // Uses the same source folder as the template, which works only because the import before it
    // left index.html in place.
    TRcResPath* paper = LetterManager()->ImportLetter(letterRoot.Get(), "paper", "index.html", source);
    ASSERT_NE(paper, nullptr);
    const std::string letterId = Saved(paper);
    // The template was imported with language 2: this operation keeps it, the one for language 3
    // gives an empty result, and without an operation it is listed too.
    auto language2 = MakeRc<TRcTemplateListOpertionImpl>(2);
    auto language3 = MakeRc<TRcTemplateListOpertionImpl>(3);

    // Name lists, a subject filter, a signature.
    TRcNameList* black = NameListManager()->CreateNameList();
    black->SetEmailAddr("spam@x.cn");
    NameListManager()->SaveNameList(account.Get(), black);
    TRcNameList* white = NameListManager()->CreateNameList();
    white->SetEmailAddr("friend@x.cn");
    white->SetNameType(nltWhite);
    NameListManager()->SaveNameList(account.Get(), white);
    TRcMailFilter* filter = MailFilterManager()->CreateMailFilter();
    filter->SetFilter("offer");
    MailFilterManager()->SaveMailFilter(account.Get(), filter);
    // The signature brings its own id, and the save wants the full path of account and signature.
    // No mail text is given, and the signature is listed all the same.
    TRcAccountSign* sign = accountsigns::CreateAccountSign(account.Get());
    accountsigns::SaveAccountSign(account->Append(sign->ResId()), sign);

    // A secretary, a conversation with one item.
    SecretaryManager()->Init();
    TRcSecretary* secretary = SecretaryManager()->CreateSecretary();
    secretary->SetSecretaryEmail("sec@x.cn");
    SecretaryManager()->SaveSecretary(secretary);
    TRcConversation* conversation = ConversationManager()->CreateConversation();
    conversation->SetConversationType("li@x.cn");
    ConversationManager()->SaveConversation(account.Get(), conversation);
    // The item is saved below the account and tied to its conversation by the id set here. Reading
    // goes the other way round: items are listed below the path of the conversation, and the
    // account path alone gives none.
    TRcConversationItem* item = ConversationItemManager()->CreateConversationItem();
    item->SetConversationid(conversation->ID());
    item->SetEmailId(alpha->ResId()->Id());
    ConversationItemManager()->SaveConversationItem(account.Get(), item);
    TRcPtr<TRcResPath> conversationPath(account->Append(conversation->MakeResId().Get()));

    using Ids = std::vector<std::string>;
    // Which of the two new ids sorts first is not known beforehand, so both sides are sorted
    // before they are compared.
    const Ids accounts = [&] {
        Ids both{account->Last()->Id(), mailAccount->Last()->Id()};
        std::sort(both.begin(), both.end());
        return both;
    }();
    // The pointers in a row own nothing; the objects must outlive the loop. Rows that leave out
    // the last field keep the default false and so check the order as well, which the mail rows
    // rely on.
    const struct
    {
        const char* what;
        TRcResPath* path;
        TResType type;
        IListOpertion* opertion;
        Ids ids;
        bool anyOrder = false;
    } cases[] = {
        {"accounts", nullptr, rtAccount, nullptr, accounts, true},
        {"mails newest first",
         inbox.Get(),
         rtAccountMail,
         nullptr,
         {beta->ResId()->Id(), alpha->ResId()->Id()}},
        {"mails by subject",
         inbox.Get(),
         rtAccountMail,
         bySubject.Get(),
         {alpha->ResId()->Id(), beta->ResId()->Id()}},
        {"mails filtered", inbox.Get(), rtAccountMail, betaOnly.Get(), {beta->ResId()->Id()}},
        {"sort mode out of range", inbox.Get(), rtAccountMail, badSort.Get(), {}},
        {"related mails",
         alphaPath.Get(),
         rtAccountMail,
         nullptr,
         {alpha->ResId()->Id(), beta->ResId()->Id()}},
        {"mails of an account path", mailAccount.Get(), rtAccountMail, nullptr, {}},
        {"address-book folder",
         account.Get(),
         rtAccountAddressBookFolder,
         nullptr,
         {AddressBookFolderIdText}},
        {"contact groups", book.Get(), rtAccountAddressBookGroup, nullptr, {Saved(group.Get())}},
        {"contacts of a group", group.Get(), rtAccountAddressBook, nullptr, {aliceId}},
        {"all contacts",
         Under(book.Get(), rtAccountAddressBookGroup, "ALL"),
         rtAccountAddressBook,
         contacts.Get(),
         {aliceId, bobId},
         true},
        {"ungrouped contacts",
         Under(book.Get(), rtAccountAddressBookGroup, "NONE"),
         rtAccountAddressBook,
         contacts.Get(),
         {bobId}},
        {"template root", nullptr, rtTemplateFolder, nullptr, {TemplateRootFolderId}},
        {"template folders", templateRoot.Get(), rtTemplateFolder, nullptr, {"1", "2"}},
        {"templates", content.Get(), rtTemplate, nullptr, {templateId}},
        {"templates of the language", content.Get(), rtTemplate, language2.Get(), {templateId}},
        {"templates of another language", content.Get(), rtTemplate, language3.Get(), {}},
        {"templates of the root", templateRoot.Get(), rtTemplate, nullptr, {}},
        {"letter folders", nullptr, rtLetterFolder, nullptr, {LetterFolderId}},
        {"letters", letterRoot.Get(), rtLetter, nullptr, {letterId}},
        {"black list", account.Get(), rtBlackNameList, nullptr, {black->ID()}},
        {"white list", account.Get(), rtWhiteNameList, nullptr, {white->ID()}},
        {"subject filters", account.Get(), rtFilter, nullptr, {filter->ID()}},
        {"signatures", account.Get(), rtSigin, nullptr, {sign->Id()}},
        {"signatures of no account", nullptr, rtSigin, nullptr, {}},
        {"secretaries", nullptr, rtSecretary, nullptr, {secretary->ID()}},
        {"conversations", account.Get(), rtConversation, nullptr, {conversation->ID()}},
        {"conversation items", conversationPath.Get(), rtConversationItems, nullptr, {item->ID()}},
        {"items of an account path", account.Get(), rtConversationItems, nullptr, {}},
    };
    // The text in "what" is printed with a mismatch and is the quickest way back to the failing
    // row.
    for (const auto& c : cases) {
        Ids got = Walk(c.path, c.type, c.opertion);
        if (c.anyOrder)
            std::sort(got.begin(), got.end());
        Ids want = c.ids;
        if (c.anyOrder)
            std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what;
    }
    // Walk returns an empty vector both for an empty list and for no list, so the row for the bad
    // sort mode could not see the difference. This asks List directly.
    EXPECT_FALSE(ResourceManager()->List(inbox.Get(), rtAccountMail, badSort.Get()))
        << "nil, not an empty list";
    EXPECT_EQ(Saved(ResourceManager()->GetOne(account.Get(), rtAccountAddressBookFolder).Get()),
              AddressBookFolderIdText);
    // Template folders exist only at the top, so GetOne finds none below an account and gives
    // null.
    EXPECT_FALSE(ResourceManager()->GetOne(account.Get(), rtTemplateFolder));

    // Contacts and groups also by a given list; templates have no such visitor.
    auto given = MakeRc<TRcResIdList>();
    // Bob's id serves both types. The visitor for groups gives it back although it names a
    // contact, so it walks the given ids without looking them up as groups.
    given->Add(MakeRc<TRcResId>(rtAccountAddressBook, bobId).Get());
    for (TResType type : {rtAccountAddressBook, rtAccountAddressBookGroup}) {
        TRcPtr<IResVisitor> byIds = ResourceManager()->List(type, given.Get());
        ASSERT_TRUE(byIds);
        // The visitor has to be moved to a position before Current is read.
        ASSERT_TRUE(byIds->MoveTo(0));
        EXPECT_EQ(byIds->Current()->Id(), bobId);
    }
    EXPECT_THROW(ResourceManager()->List(rtTemplate, given.Get()), EAbstractError);
    EXPECT_THROW(RegisterAccountMailResVisitorFactories(), EQuendleError) << "twice";
}

} // namespace
