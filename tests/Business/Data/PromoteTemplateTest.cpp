/*
 * Runs promote templates through save, change, listing, deletion and HTML output against an
 * account's SQLite database. Templates are put together in memory from products saved beforehand,
 * saved under one account's template folder, and read back through the path that the save
 * returned. Results are checked both through the manager and by counting rows in the tables, so
 * leftovers that the manager would not show are noticed too. The order of steps matters: products
 * must be saved before items name them, and some are deleted after the template is saved to leave
 * an item without its product.
 */
#include "CatalogueFixture.h"

#include "Business/Data/PromoteTemplateMail.h"

#include <cstdlib>
#include <locale>

namespace fs = std::filesystem;

namespace {

// Turns each notification into one string, made of its kind and the last id of the path, so a
// single vector comparison checks kind, target, order and number of calls. The manager is given a
// bare pointer to it, so it has to be unregistered before it goes out of scope.
class TTemplateRecorder : public TPromoteTemplateManager::TObserver
{
public:
    void OnContentChanged(TRcResPath* aResPath) override
    {
        Notices.push_back("content " + aResPath->Last()->Id());
    }
    void OnChanged(TRcResPath* aParentPath) override
    {
        Notices.push_back("list " + aParentPath->Last()->Id());
    }
    std::vector<std::string> Notices;
};

class PromoteTemplateTest : public CatalogueFixture
{
protected:
    // A new item for the product with the given catalogue pictures; owned by the caller.
    TRcPtr<TRcPromoteTemplateItem> Item(TRcProduct* aProduct, const std::vector<std::string>& aImageIds,
                                        double aTime)
    {
        auto item = PromoteTemplateManager()->CreatePromoteTemplateItem();
        // Without a product the item gets a freshly made id, so it still names some product id,
        // just not one that was saved here.
        item->SetProductId(aProduct ? aProduct->Id() : NewIdString());
        item->SetCreateTime(aTime);
        // The counter starts again for each item and rises before use: two picture ids get the
        // times 1 and 2, so the order of the argument is also the order by creation time.
        double t = 0;
        for (const std::string& id : aImageIds) {
            auto image = PromoteTemplateManager()->CreatePromoteTemplateItemImage();
            image->SetProductImageId(id);
            image->SetCreateTime(++t);
            item->ProductImages()->Add(image.Get());
        }
        return item;
    }

    TRcPtr<TRcPromoteTemplate> Template(const std::string& aName)
    {
        auto t = PromoteTemplateManager()->CreatePromoteTemplate();
        t->SetName(aName);
        return t;
    }

    // A null list and an empty one both give an empty vector. Where the difference matters, as
    // with the wrong folder below, the test compares the pointer itself with nullptr.
    static std::vector<std::string> IdsOf(TRcResIdList* aIds)
    {
        std::vector<std::string> out;
        if (aIds)
            for (TRcResId* id : *aIds)
                out.push_back(id->Id());
        return out;
    }
};

// Keeps the order of the product's own picture list, so index 0 is its first picture. The tests
// choose and expect pictures by that position.
std::vector<std::string> ImageIds(TRcProduct* aProduct)
{
    std::vector<std::string> out;
    for (TRcProductImage* image : *aProduct->Images())
        out.push_back(image->Id());
    return out;
}

TEST_F(PromoteTemplateTest, SaveChangeListAndDelete)
{
    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    TRcPtr<TRcAccountForSqlite> other = NewAccount("b@example.com");
    TRcPtr<TRcResPath> folder(FolderPath(account.Get()));
    TTemplateRecorder recorder;
    PromoteTemplateManager()->RegisterObserver(&recorder);

    TRcPtr<TRcResPath> group(GroupPath(NewIdString()));
    // The number after the name is how many pictures the product gets: two for p1, one for p2,
    // none for p3.
    TRcPtr<TRcProduct> p1 = SavedProduct(group.Get(), "p1", 2);
    TRcPtr<TRcProduct> p2 = SavedProduct(group.Get(), "p2", 1);
    TRcPtr<TRcProduct> p3 = SavedProduct(group.Get(), "p3", 0);

    TRcPtr<TRcPromoteTemplate> t = Template("春");
    t->Items()->Add(Item(p1.Get(), ImageIds(p1.Get()), 1).Get());
    t->Items()->Add(Item(p2.Get(), ImageIds(p2.Get()), 2).Get());
    t->Items()->Add(Item(p3.Get(), {}, 3).Get());
    TRcPtr<TRcResPath> path(PromoteTemplateManager()->SavePromoteTemplate(folder.Get(), t.Get()));
    ASSERT_TRUE(path);
    // Saving the same object again updates it instead of adding another. The first save reports a
    // change of the folder's list, the second a change of this template's content, which gives
    // exactly two notices in that order.
    PromoteTemplateManager()->SavePromoteTemplate(folder.Get(), t.Get());
    EXPECT_EQ(recorder.Notices, (std::vector<std::string>{"list " + std::string(PromoteTemplateFolderId),
                                                          "content " + t->Id()}));

    // The editor takes out the second item and saves: the rest are numbered 1 and 2, the removed one
    // is gone with its pictures.
    TRcPromoteTemplate* loaded = PromoteTemplateManager()->GetPromoteTemplate(path.Get());
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->Items()->Count(), 3);
    EXPECT_EQ(loaded->Items()->GetItem(0)->ProductImages()->Count(), 2) << "a loaded item has its pictures";
    // The id is copied before the item leaves the list, because the row count further down still
    // needs it.
    const std::string removed = loaded->Items()->GetItem(1)->Id();
    loaded->Items()->Delete(1);
    PromoteTemplateManager()->SavePromoteTemplate(folder.Get(), loaded);
    TRcPromoteTemplate* again = PromoteTemplateManager()->GetPromoteTemplate(path.Get());
    ASSERT_EQ(again->Items()->Count(), 2);
    EXPECT_EQ(again->Items()->GetItem(0)->serialNumber(), 1);
    EXPECT_EQ(again->Items()->GetItem(1)->serialNumber(), 2);
    // The item of p3 was third and moves up to number 2, so taking out the middle one leaves no
    // gap in the numbering.
    EXPECT_EQ(again->Items()->GetItem(1)->ProductId(), p3->Id());
    // Counting in the table itself finds picture rows whose item no longer exists, which reading
    // the template's items would not reveal.
    EXPECT_EQ(account->GetDb()->GetTableValue("select count(0) from [promoteTemplateItemImage] where "
                                              "[promoteTemplateItemId] = ?",
                                              [&](TSQLiteQueryEx& q) { q.BindStr(1, removed); }),
              0);
    TRcPtr<TRcList<TRcProduct>> products = PromoteTemplateManager()->GetPromoteTemplateProducts(path.Get());
    ASSERT_EQ(products->Count(), 2);
    // A product gives at most one picture here, the first one chosen for its item. The item of p1
    // has two chosen pictures but counts once, and the item of p3 has none, so the list is shorter
    // than the product list.
    TRcPtr<TRcProductImageList> firsts =
        PromoteTemplateManager()->GetPromoteTemplateProductImages(path.Get());
    ASSERT_EQ(firsts->Count(), 1) << "p3 has no chosen picture";
    EXPECT_EQ(firsts->GetItem(0)->Id(), ImageIds(p1.Get())[0]);

    // Names are unique per account, not across accounts; another account sees nothing.
    TRcPtr<TRcPromoteTemplate> twin = Template("春");
    EXPECT_TRUE(PromoteTemplateManager()->IsPromoteTemplateExists(folder.Get(), twin.Get()));
    EXPECT_FALSE(PromoteTemplateManager()->IsPromoteTemplateExists(FolderPath(other.Get()), twin.Get()));
    EXPECT_EQ(IdsOf(PromoteTemplateManager()->GetPromoteTemplates(FolderPath(other.Get()))),
              std::vector<std::string>{});
    EXPECT_EQ(IdsOf(PromoteTemplateManager()->GetPromoteTemplates(folder.Get())),
              std::vector<std::string>{t->Id()});
    // The path has the right shape and types, but the folder id is random. Listing and saving both
    // answer with null for it, which is distinct from the empty list that the other account's real
    // folder gives.
    auto wrongFolder = TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease(
        {account->ResId(), TRcResId::CreateAndAutoRelease(rtPromoteTemplateFolder, NewIdString())}));
    EXPECT_EQ(PromoteTemplateManager()->GetPromoteTemplates(wrongFolder.Get()), nullptr);
    EXPECT_EQ(PromoteTemplateManager()->SavePromoteTemplate(wrongFolder.Get(), twin.Get()), nullptr);

    // A product deleted from the catalogue leaves the template loadable; the lists skip it.
    EXPECT_THROW(ProductManager()->DeleteProduct(group->Append(p3->ResId())), EQuendleError) << "in use";
    // Going through the table class passes by the manager's check for use. The item stays behind
    // with a product id that matches nothing, and of the two products only p1 is listed
    // afterwards.
    EXPECT_EQ(TSqliteDbProduct::Delete(group->Append(p3->ResId())), 0);
    EXPECT_EQ(PromoteTemplateManager()->GetPromoteTemplateProducts(path.Get())->Count(), 1);

    recorder.Notices.clear();
    PromoteTemplateManager()->DeletePromoteTemplate(path.Get());
    // The second delete finds nothing and stays silent, so two calls give one notice.
    PromoteTemplateManager()->DeletePromoteTemplate(path.Get());
    EXPECT_EQ(recorder.Notices, (std::vector<std::string>{"list " + std::string(PromoteTemplateFolderId)}));
    // Deleting the template has to take its items and their pictures along. SQLite ignores case in
    // table names, so the spelling may differ from the query above.
    for (const char* table : {"promoteTemplate", "promoteTemplateitem", "promoteTemplateitemImage"})
        EXPECT_EQ(account->GetDb()->GetTableValue(std::string("select count(0) from [") + table + "]"), 0)
            << table;
    PromoteTemplateManager()->UnregisterObserver(&recorder);
}

TEST_F(PromoteTemplateTest, AFailedSaveStoresNoPartOfTheTemplate)
{
    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    TRcPtr<TRcResPath> folder(FolderPath(account.Get()));
    TRcPtr<TRcProduct> p1 = SavedProduct(GroupPath(NewIdString()), "p1", 1);
    EXPECT_EQ(PromoteTemplateManager()->GetPromoteTemplates(folder.Get())->Count(), 0);
    // The trigger makes the insert of a picture row fail. Any template or item row written earlier
    // in the same save must then be rolled back, which the three zero counts show.
    account->GetDb()->ExecSQL("create trigger [Refuse] before insert on [promoteTemplateitemImage] "
                              "begin select raise(abort, 'refused'); end");
    TRcPtr<TRcPromoteTemplate> t = Template("坏");
    t->Items()->Add(Item(p1.Get(), ImageIds(p1.Get()), 1).Get());
    EXPECT_THROW(PromoteTemplateManager()->SavePromoteTemplate(folder.Get(), t.Get()), ESQLiteException);
    for (const char* table : {"promoteTemplate", "promoteTemplateitem", "promoteTemplateitemImage"})
        EXPECT_EQ(account->GetDb()->GetTableValue(std::string("select count(0) from [") + table + "]"), 0)
            << table;
}

// Numbers formatted by the C++ locale would use a comma here.
struct TCommaPunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

TEST_F(PromoteTemplateTest, PromotionHtmlOfTwoProducts)
{
    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    TRcPtr<TRcResPath> folder(FolderPath(account.Get()));
    TRcPtr<TRcResPath> group(GroupPath(NewIdString()));
    // The texts contain characters that have a meaning in HTML, such as < and &, and quotes, so
    // the expected page shows how each is written. The number 12.5 needs a decimal separator and
    // would become 12,5 if it were formatted by the comma locale.
    TRcPtr<TRcProduct> lamp = SavedProduct(group.Get(), "灯 <亮>", 2, 12.5);
    lamp->SetModel("M&1");
    lamp->SetRemarks("\"新\"款");
    // The helper has saved the lamp already, so the model and the remarks reach the database only
    // through this second save.
    ProductManager()->SaveProduct(group.Get(), lamp.Get());
    TRcPtr<TRcProduct> chair = SavedProduct(group.Get(), "椅", 1, 3);
    TRcPtr<TRcProduct> gone = SavedProduct(group.Get(), "无", 0);

    TRcPtr<TRcPromoteTemplate> t = Template("春季<b>");
    t->SetPromotionContent("a & b");
    // The lamp's pictures are chosen in reverse, the second before the first, so the chosen order
    // differs from the catalogue's.
    t->Items()->Add(Item(lamp.Get(), {ImageIds(lamp.Get())[1], ImageIds(lamp.Get())[0]}, 1).Get());
    t->Items()->Add(Item(gone.Get(), {}, 2).Get());
    t->Items()->Add(Item(chair.Get(), ImageIds(chair.Get()), 3).Get());
    TRcPtr<TRcResPath> path(PromoteTemplateManager()->SavePromoteTemplate(folder.Get(), t.Get()));
    // The product goes only after the template is saved, which leaves an item without a product
    // between two good ones while the page is built.
    TSqliteDbProduct::Delete(group->Append(gone->ResId()));

    // The locale takes ownership of the facet, so the plain new needs no delete. The global locale
    // is changed just for the build and put back before the comparison, since it applies to the
    // whole process.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
    std::string html = BuildPromoteTemplateMailHtml(path.Get());
    std::locale::global(old);

    // Placeholders for what differs between runs: the data folder and the picture ids.
    auto replace = [&](const std::string& aFrom, const std::string& aTo) {
        for (std::size_t at = html.find(aFrom); at != std::string::npos;
             at = html.find(aFrom, at + aTo.size()))
            html.replace(at, aFrom.size(), aTo);
    };
    replace(ImageFolder().string() + "/", "{IMAGES}/");
    replace(ImageIds(lamp.Get())[0], "{LAMP0}");
    replace(ImageIds(lamp.Get())[1], "{LAMP1}");
    replace(ImageIds(chair.Get())[0], "{CHAIR0}");
    // With ccache's base_dir __FILE__ is relative to the build folder, and ctest runs the tests in their own.
    const char* source = std::getenv("QUENDLE_SOURCE_DIR");
    // The environment variable names the source root if it is set; otherwise the folder comes from
    // the path of this source.
    const fs::path golden =
        (source ? fs::path(source) / "tests" / "Business" / "Data" : fs::path(__FILE__).parent_path()) /
        "data" / "promotion_two_products.html";
    EXPECT_EQ(html, ReadFile(golden));

    // Paths of another shape are refused before anything is built.
    EXPECT_THROW(BuildPromoteTemplateMailHtml(folder.Get()), EQuendleError);
    // A template that does not load gives the empty frame.
    PromoteTemplateManager()->DeletePromoteTemplate(path.Get());
    // The path of the deleted template still has the right shape, so nothing is thrown. The page
    // comes out with an empty name and without a single product block.
    const std::string empty = BuildPromoteTemplateMailHtml(path.Get());
    EXPECT_NE(empty.find("<div class=\"name\"></div>"), std::string::npos);
    EXPECT_EQ(empty.find("class=\"case\""), std::string::npos);
}

} // namespace
