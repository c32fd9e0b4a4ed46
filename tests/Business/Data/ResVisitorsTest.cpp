/*
 * Lists every kind of business data through the resource manager, which finds a visitor for the
 * requested type among the registered factories. One account, one product group, two products and
 * one promote template are saved first, and a table of cases then compares the ids that each
 * listing visits. The manager must exist before the factories are registered, and the factories
 * must be gone before it is released, so the fixture sets up and tears down in opposite order.
 */
#include "CatalogueFixture.h"

#include "Business/Data/ResVisitors.h"

namespace {

class ResVisitorsTest : public CatalogueFixture
{
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        TRcResourceManager::BuildInstance();
        RegisterBusinessDataResVisitorFactories();
    }
    void TearDown() override
    {
        UnRegisterBusinessDataResVisitorFactories();
        // This check makes sense only after the unregistering and while the manager still exists.
        CheckResVisitorFactoriesUnregistered();
        TRcResourceManager::ReleaseInstance();
        CatalogueFixture::TearDown();
    }

    // Collects the visited ids in order and drops the result of the listing. An empty vector can
    // therefore mean that nothing was found or that there was no visitor; the test tells these
    // apart separately.
    static std::vector<std::string> Walk(TRcResPath* aPath, TResType aType,
                                         IListOpertion* aOpertion = nullptr)
    {
        std::vector<std::string> ids;
        ResourceManager()->List(
            aPath, aType, [&](TRcResId* aId) { ids.push_back(aId->Id()); }, aOpertion);
        return ids;
    }
};

TEST_F(ResVisitorsTest, EveryRegisteredTypeListsThroughTheManager)
{
    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    auto accountPath = TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease({account->ResId()}));
    auto groupObject = ProductGroupManager()->CreateProductGroup();
    ProductGroupManager()->SaveProductGroup(groupObject.Get());
    TRcPtr<TRcResPath> group(GroupPath(groupObject->Id()));
    TRcPtr<TRcProduct> product = SavedProduct(group.Get(), "p", 2);
    // The empty group id stands for no group, so this product appears among all and ungrouped
    // products but not in the saved group.
    TRcPtr<TRcProduct> loose = SavedProduct(GroupPath(""), "q", 0);
    auto t = PromoteTemplateManager()->CreatePromoteTemplate();
    auto item = PromoteTemplateManager()->CreatePromoteTemplateItem();
    item->SetProductId(product->Id());
    t->Items()->Add(item.Get());
    TRcPtr<TRcResPath> folder = ResourceManager()->GetOne(accountPath.Get(), rtPromoteTemplateFolder);
    ASSERT_TRUE(folder);
    TRcPtr<TRcResPath> templatePath(PromoteTemplateManager()->SavePromoteTemplate(folder.Get(), t.Get()));

    // The expected folders are built from the order list, so this case checks the sequence as well
    // as the ids.
    std::vector<std::string> folders;
    for (TAccountFolderType type : AccountFolderListOrder)
        folders.push_back(AccountFolderIdText(type));
    // The two ids are freely chosen marks. A group path that ends in one of them, passed with
    // these options, asks for all or for ungrouped products instead of a group with that id.
    auto options = MakeRc<TRcProductListOpertionImpl>();
    options->FAllPathId = "ALL";
    options->FNoGroupPathId = "NONE";

    // A null path asks for the top level. Accounts exist only there, so asking for them under an
    // account path gives nothing.
    const struct
    {
        const char* what;
        TRcResPath* path;
        TResType type;
        IListOpertion* opertion;
        std::vector<std::string> ids;
    } cases[] = {
        {"accounts", nullptr, rtAccount, nullptr, {account->ResId()->Id()}},
        {"accounts under a path", accountPath.Get(), rtAccount, nullptr, {}},
        {"mail folders", accountPath.Get(), rtAccountMailFolder, nullptr, folders},
        {"product groups", nullptr, rtProductGroup, nullptr, {groupObject->Id()}},
        {"products of a group", group.Get(), rtProduct, nullptr, {product->Id()}},
        {"all products", GroupPath("ALL"), rtProduct, options.Get(), {product->Id(), loose->Id()}},
        {"ungrouped products", GroupPath("NONE"), rtProduct, options.Get(), {loose->Id()}},
        {"pictures",
         group->Append(product->ResId()),
         rtProductImage,
         nullptr,
         {product->Images()->GetItem(0)->Id(), product->Images()->GetItem(1)->Id()}},
        {"promote-template folder",
         accountPath.Get(),
         rtPromoteTemplateFolder,
         nullptr,
         {PromoteTemplateFolderId}},
        {"promote templates", folder.Get(), rtPromoteTemplate, nullptr, {t->Id()}},
        {"items", templatePath.Get(), rtPromoteTemplateItem, nullptr, {item->Id()}},
        {"chosen pictures have no visitor", templatePath.Get(), rtPromoteTemplateItemImage, nullptr, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Walk(c.path, c.type, c.opertion), c.ids) << c.what;
    // Both cases gave empty vectors above; here the returned visitor itself is null, so these
    // combinations have no visitor at all.
    EXPECT_FALSE(ResourceManager()->List(templatePath.Get(), rtPromoteTemplateItemImage));
    EXPECT_FALSE(ResourceManager()->List(accountPath.Get(), rtAccount));

    // Pictures also by a given list.
    TRcPtr<IResVisitor> byIds = ResourceManager()->List(
        rtProductImage, ProductManager()->GetProductImages(group->Append(product->ResId())));
    ASSERT_TRUE(byIds);
    EXPECT_EQ(byIds->Count(), 2);
    // A repeated registration is refused with an exception, and the teardown then still has only
    // the first set to remove.
    EXPECT_THROW(RegisterBusinessDataResVisitorFactories(), EQuendleError) << "twice";
}

} // namespace
