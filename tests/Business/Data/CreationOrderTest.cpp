// Every kind listed oldest first keeps rows made at the same moment in the order they were first
// stored, also after one of them is saved again.
#include "CatalogueFixture.h"

#include "Business/Data/AddressBook.h"
#include "Business/Data/AddressBookGroup.h"
#include "Business/Data/Secretary.h"

#include <functional>
#include <map>

namespace {

// A null list and an empty one both give an empty vector, so a kind that lists nothing fails the
// comparison in the test instead of crashing it.
std::vector<std::string> IdsOf(TRcResIdList* aIds)
{
    std::vector<std::string> ids;
    if (aIds)
        for (TRcResId* id : *aIds)
            ids.push_back(id->Id());
    return ids;
}

// Unsaved items of one kind by id, kept until the test saves them.
template <class T> class TMade
{
public:
    // The id is read from the item itself and becomes both the map key and the return value, so
    // later steps of the test can pass plain strings around. A second item with the same id would
    // replace the first.
    std::string Keep(TRcPtr<T> aItem)
    {
        const TRcPtr<T> item = std::move(aItem);
        const std::string id = item->Id();
        FItems[id] = item;
        return id;
    }
    // The pointer is borrowed from the map, which goes on owning the item. An id that was not kept
    // throws std::out_of_range.
    T* operator[](const std::string& aId) { return FItems.at(aId).Get(); }

private:
    // The references held here keep each item alive between its first save and the second one,
    // which works on the same object.
    std::map<std::string, TRcPtr<T>> FItems;
};

class CreationOrderTest : public CatalogueFixture
{
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        // These three managers are built on top of what the catalogue fixture sets up, so the base
        // SetUp has to run first and the base TearDown last.
        TAccountAddressBookGroupManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        TSecretaryManager::BuildInstance();
    }
    void TearDown() override
    {
        TSecretaryManager::ReleaseInstance();
        TAccountAddressBookManager::ReleaseInstance();
        TAccountAddressBookGroupManager::ReleaseInstance();
        CatalogueFixture::TearDown();
    }
};

TEST_F(CreationOrderTest, EqualTimesKeepTheOrderTheRowsWereStoredIn)
{
    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    TRcPtr<TRcResPath> accountPath = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
    TRcPtr<TRcResPath> bookFolder(
        TAccountAddressBookGroupManager::GetAddressBookFolderResPath(accountPath.Get()));
    TRcPtr<TRcResPath> templateFolder(
        TPromoteTemplateManager::GetPromoteTemplateFolderResPath(accountPath.Get()));
    TRcPtr<TRcResPath> allProducts(GroupPath(""));
    SecretaryManager()->Init();

    // The lambdas in the table capture these maps and the paths above by reference, so all of them
    // have to be declared before the table and outlive it.
    TMade<TRcAddressBookGroup> groups;
    TMade<TRcAddressBook> cards;
    TMade<TRcSecretary> secretaries;
    TMade<TRcProductGroup> productGroups;
    TMade<TRcProduct> products;
    TMade<TRcPromoteTemplate> templates;
    // Wraps a raw pointer from a Create method in a TRcPtr of the type it points to, so that Keep
    // can take it. The kinds that go without it give something Keep accepts as it is.
    auto retained = [](auto* aItem) { return TRcPtr<std::remove_pointer_t<decltype(aItem)>>(aItem); };

    // Each row adapts one manager to the same three steps, so the loop below needs no knowledge of
    // the kinds. A new kind is covered by adding a row.
    const struct
    {
        const char* what;
        std::function<std::string(double)> make; // an unsaved item made at the time; its id
        std::function<void(const std::string&)> save;
        std::function<std::vector<std::string>()> list;
    } kinds[] = {
        {"contact groups",
         [&](double aTime) {
             auto group = retained(AccountAddressBookGroupManager()->CreateAddressBookGroup());
             group->SetCreatetime(aTime);
             return groups.Keep(group);
         },
         [&](const std::string& aId) {
             AccountAddressBookGroupManager()->SaveAddressBookGroup(bookFolder.Get(), groups[aId]);
         },
         [&] { return IdsOf(AccountAddressBookGroupManager()->GetAddressBookGroups(bookFolder.Get())); }},
        {"contacts",
         [&](double aTime) {
             auto card = retained(AccountAddressBookManager()->CreateAddressBook());
             card->SetCreateTime(aTime);
             // The address is built from the card's id, so cards made at the same moment still
             // differ in their address.
             card->SetEmail(card->Id() + "@example.com");
             return cards.Keep(card);
         },
         [&](const std::string& aId) {
             // The card is stored under the NoGroupIdText group inside the folder, while the
             // listing below asks by the account path and so has to reach into that group.
             TRcPtr<TRcResPath> group = MakeRc<TRcResPath>(
                 bookFolder.Get(),
                 std::vector<TRcResId*>{MakeRc<TRcResId>(rtAccountAddressBookGroup, NoGroupIdText).Get()});
             AccountAddressBookManager()->SaveAddressBook(group.Get(), cards[aId]);
         },
         [&] { return IdsOf(AccountAddressBookManager()->GetAllAddressBooks(accountPath.Get())); }},
        {"secretaries",
         [&](double aTime) {
             auto secretary = retained(SecretaryManager()->CreateSecretary());
             secretary->SetCreateTime(aTime);
             return secretaries.Keep(secretary);
         },
         [&](const std::string& aId) { SecretaryManager()->SaveSecretary(secretaries[aId]); },
         [&] { return IdsOf(SecretaryManager()->GetIDs()); }},
        {"product groups",
         [&](double aTime) {
             TRcPtr<TRcProductGroup> group = ProductGroupManager()->CreateProductGroup();
             group->SetCreateTime(aTime);
             return productGroups.Keep(group);
         },
         [&](const std::string& aId) { ProductGroupManager()->SaveProductGroup(productGroups[aId]); },
         [&] { return IdsOf(ProductGroupManager()->GetProductGroups()); }},
        {"products",
         [&](double aTime) {
             auto product = ProductManager()->CreateProduct();
             product->SetCreateTime(aTime);
             return products.Keep(product);
         },
         [&](const std::string& aId) { ProductManager()->SaveProduct(allProducts.Get(), products[aId]); },
         [&] { return IdsOf(ProductManager()->GetProducts(allProducts.Get(), nullptr)); }},
        {"promote templates",
         [&](double aTime) {
             auto t = PromoteTemplateManager()->CreatePromoteTemplate();
             t->SetCreateTime(aTime);
             return templates.Keep(t);
         },
         [&](const std::string& aId) {
             PromoteTemplateManager()->SavePromoteTemplate(templateFolder.Get(), templates[aId]);
         },
         [&] { return IdsOf(PromoteTemplateManager()->GetPromoteTemplates(templateFolder.Get())); }},
    };
    for (const auto& kind : kinds) {
        // Both times are exact in binary floating point, so the two equal ones stay equal when
        // they are stored as reals, and 45000.25 stays below 45000.5.
        std::string first = kind.make(45000.5), second = kind.make(45000.5);
        const std::string older = kind.make(45000.25);
        // The one stored first has the greater id: an order by id would put it second.
        if (first < second)
            std::swap(first, second);
        kind.save(first);
        kind.save(second);
        // The oldest row is stored last. A listing in plain storing order would give first,
        // second, older; the expected one needs the time first and the storing order just to
        // settle the tie.
        kind.save(older);
        const std::vector<std::string> expected{older, first, second};
        EXPECT_EQ(kind.list(), expected) << kind.what;
        // A save that deleted the row and inserted it anew could move first behind second, giving
        // older, second, first. The repeated save has to keep the row's original place.
        kind.save(first);
        EXPECT_EQ(kind.list(), expected) << kind.what << ", saved again";
    }
}

} // namespace
