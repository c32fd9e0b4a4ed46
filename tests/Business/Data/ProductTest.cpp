/*
 * Tests the product catalogue, which keeps groups, products and picture rows in Product.db and the
 * picture files in a folder beside them. The tests save through the managers, then compare the
 * stored rows, the files on disk and the notices caught by a recorder. A save has to keep rows and
 * files in step: pictures are copied in under their ids, a partly loaded picture list removes
 * nothing, and a failed save leaves neither rows nor files. Deletion is refused for a group that
 * has products and for a product that is in use.
 */
#include "CatalogueFixture.h"

#include "Core/SqliteDb.h"

namespace fs = std::filesystem;

namespace {

// The defaulted comparison lets whole vectors of notices be compared at once, which checks their
// order and number together.
struct TNotice
{
    std::string Kind;
    std::string Id;
    bool operator==(const TNotice&) const = default;
};

// A "list" notice carries no id here because the group list as a whole has changed.
class TGroupRecorder : public IProductGroupObserver
{
public:
    void OnContentChanged(TRcResId* aResId) override { Notices.push_back({"content", aResId->Id()}); }
    void OnChanged() override { Notices.push_back({"list", ""}); }
    std::vector<TNotice> Notices;
};

// Keeps the last id of the path it is told: the product for "content", the group for "list". A
// move between groups therefore shows as two "list" notices with different ids.
class TProductRecorder : public TProductManager::TObserver
{
public:
    void OnContentChanged(TRcResPath* aResPath) override
    {
        Notices.push_back({"content", aResPath->Last()->Id()});
    }
    void OnChanged(TRcResPath* aParentPath) override
    {
        Notices.push_back({"list", aParentPath->Last()->Id()});
    }
    std::vector<TNotice> Notices;
};

using ProductGroupTest = CatalogueFixture;
using ProductTest = CatalogueFixture;

std::vector<std::string> IdsOf(TRcResIdList* aIds)
{
    std::vector<std::string> out;
    if (aIds)
        for (TRcResId* id : *aIds)
            out.push_back(id->Id());
    return out;
}

// Reads the list held by the product object, in its order, which may be shorter than what is
// stored.
std::vector<std::string> ImageIdsOf(TRcProduct* aProduct)
{
    std::vector<std::string> out;
    for (TRcProductImage* image : *aProduct->Images())
        out.push_back(image->Id());
    return out;
}

TEST_F(ProductGroupTest, SaveListRenameAndDeleteRules)
{
    TGroupRecorder recorder;
    // The manager is given the address of a local object, so the test has to unregister it before
    // it ends.
    ProductGroupManager()->RegisterObserver(&recorder);

    // Reading never makes the catalogue file.
    EXPECT_EQ(ProductGroupManager()->GetProductGroups()->Count(), 0);
    EXPECT_FALSE(ProductGroupManager()->CheckGroupByGroupName("甲"));
    EXPECT_FALSE(fs::exists(Data() / "Product" / "Product.db"));
    EXPECT_THROW(ProductGroupManager()->SaveProductGroup(nullptr), EQuendleError);

    auto first = ProductGroupManager()->CreateProductGroup();
    first->SetName("甲");
    // The group made first gets the later time, so the listing has to put second ahead of it.
    first->SetCreateTime(200);
    auto second = ProductGroupManager()->CreateProductGroup();
    second->SetName("乙");
    second->SetCreateTime(100);
    ProductGroupManager()->SaveProductGroup(second.Get());
    ProductGroupManager()->SaveProductGroup(first.Get());
    first->SetName("甲二");
    ProductGroupManager()->SaveProductGroup(first.Get());
    // Storing a new group changes the list; saving one that already has a row is announced as a
    // change of content with its id.
    EXPECT_EQ(recorder.Notices, (std::vector<TNotice>{{"list", ""}, {"list", ""}, {"content", first->Id()}}));

    EXPECT_EQ(IdsOf(ProductGroupManager()->GetProductGroups()),
              (std::vector<std::string>{second->Id(), first->Id()}))
        << "by creation time";
    EXPECT_TRUE(ProductGroupManager()->CheckGroupByGroupName("甲二"));
    EXPECT_FALSE(ProductGroupManager()->CheckGroupByGroupName("甲"));
    TRcProductGroup* loaded = ProductGroupManager()->GetProductGroup(GroupPath(first->Id()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Name(), "甲二");
    EXPECT_DOUBLE_EQ(loaded->CreateTime(), 200);
    EXPECT_EQ(ProductGroupManager()->GetProductGroup(GroupPath("ALL-PSEUDO"))->Name(), "")
        << "a pseudo group has no row";

    // A group with a product refuses deletion until the product is gone.
    TRcPtr<TRcProduct> product = SavedProduct(GroupPath(first->Id()), "P", 0);
    // Cleared so that the comparison below covers the deletions alone: the refused one and the
    // repeated one add nothing, and the product's own deletion is not told to group observers.
    recorder.Notices.clear();
    EXPECT_THROW(ProductGroupManager()->DeleteProductGroup(GroupPath(first->Id())), EQuendleError);
    ProductManager()->DeleteProduct(GroupPath(first->Id())->Append(product->ResId()));
    ProductGroupManager()->DeleteProductGroup(GroupPath(first->Id()));
    ProductGroupManager()->DeleteProductGroup(GroupPath(first->Id()));
    EXPECT_EQ(recorder.Notices, (std::vector<TNotice>{{"list", ""}}))
        << "a missing group is deleted silently";
    EXPECT_EQ(IdsOf(ProductGroupManager()->GetProductGroups()), (std::vector<std::string>{second->Id()}));
    ProductGroupManager()->UnregisterObserver(&recorder);
}

TEST_F(ProductTest, SaveCopiesPicturesAndMoveKeepsAllThree)
{
    TProductRecorder recorder;
    ProductManager()->RegisterObserver(&recorder);
    TRcPtr<TRcResPath> from(GroupPath(NewIdString()));
    TRcPtr<TRcResPath> to(GroupPath(NewIdString()));
    TRcPtr<TRcProduct> product = SavedProduct(from.Get(), "灯", 3, 12.5);
    const std::vector<std::string> pictures = ImageIdsOf(product.Get());
    ASSERT_EQ(pictures.size(), 3u);
    // The ids are in the order the pictures were added, so they are sorted before being compared
    // with the names in the folder.
    std::vector<std::string> sorted = pictures;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ImageFiles(), sorted) << "each picture copied under its id";
    EXPECT_EQ(ReadFile(ImageFolder() / pictures[1]), "灯 picture 1");
    EXPECT_TRUE(fs::exists(FDir / "user" / "灯1.jpg")) << "the user's file stays";
    // Saving also changes the object in memory: its pictures now point at the copies instead of
    // the user's files.
    EXPECT_EQ(product->Images()->GetItem(0)->FileName(), (ImageFolder() / pictures[0]).string());
    EXPECT_EQ(recorder.Notices, (std::vector<TNotice>{{"list", from->Last()->Id()}}));

    TRcPtr<TRcResPath> at(from->Append(product->ResId()));
    // The first picture is the first by order, whatever the database returns.
    TRcProduct* loaded = ProductManager()->GetProduct(at.Get());
    ASSERT_NE(loaded, nullptr);
    // GetProduct brings just the first picture and marks the list as incomplete. That mark is what
    // lets a later save tell pictures that were not loaded from pictures that were removed.
    EXPECT_FALSE(loaded->ImagesComplete());
    ASSERT_EQ(loaded->Images()->Count(), 1);
    EXPECT_EQ(loaded->Images()->GetItem(0)->Id(), pictures[0]);
    EXPECT_DOUBLE_EQ(loaded->Price(), 12.5);
    EXPECT_EQ(loaded->GroupId(), from->Last()->Id());

    // Moving by saving the loaded product (one picture in memory) under another group keeps all three.
    ProductManager()->SaveProduct(to.Get(), loaded);
    EXPECT_EQ(IdsOf(ProductManager()->GetProducts(from.Get(), nullptr)), std::vector<std::string>{});
    TRcPtr<TRcResPath> moved(to->Append(product->ResId()));
    EXPECT_EQ(IdsOf(ProductManager()->GetProductImages(moved.Get())), pictures);
    EXPECT_EQ(ImageFiles(), sorted);

    // And by the move operation, back again.
    recorder.Notices.clear();
    // The product keeps its id, so moving it back gives a path equal to the original one. The
    // group it leaves is told before the group it enters.
    TRcPtr<TRcResPath> back(ProductManager()->MoveProduct(moved.Get(), from.Get()));
    EXPECT_TRUE(back->Equals(at.Get()));
    EXPECT_EQ(recorder.Notices,
              (std::vector<TNotice>{{"list", to->Last()->Id()}, {"list", from->Last()->Id()}}));
    TRcProduct* again = ProductManager()->GetProduct(at.Get());
    // Completes the list in memory. This has to come before the removal below, since a save takes
    // missing pictures as removed just when the list is whole.
    ProductManager()->LazyLoadProductImage(at.Get(), again);
    EXPECT_EQ(ImageIdsOf(again), pictures);
    EXPECT_EQ(ImageFiles(), sorted);

    // The whole list, with one picture taken out, drops that picture's row and file.
    again->Images()->Delete(1);
    ProductManager()->SaveProduct(from.Get(), again);
    // The removed picture was the middle one of three, so the first and the last remain in their
    // order.
    EXPECT_EQ(IdsOf(ProductManager()->GetProductImages(at.Get())),
              (std::vector<std::string>{pictures[0], pictures[2]}));
    EXPECT_FALSE(fs::exists(ImageFolder() / pictures[1]));
    // An empty whole list drops them all.
    again->SetImages(MakeRc<TRcProductImageList>().Get());
    // A list that was set counts as whole even when it is empty, unlike the partial list after
    // GetProduct, so the two remaining pictures go.
    ProductManager()->SaveProduct(from.Get(), again);
    EXPECT_EQ(IdsOf(ProductManager()->GetProductImages(at.Get())), std::vector<std::string>{});
    EXPECT_EQ(ImageFiles(), std::vector<std::string>{});
    ProductManager()->UnregisterObserver(&recorder);
}

TEST_F(ProductTest, FailedSaveLeavesNothingBehind)
{
    TRcPtr<TRcResPath> group(GroupPath(NewIdString()));
    auto product = ProductManager()->CreateProduct();
    product->SetName("坏");
    auto images = MakeRc<TRcProductImageList>();
    auto good = ProductManager()->CreateProductImage();
    good->SetFileName(UserFile("good.jpg", "good"));
    auto missing = ProductManager()->CreateProductImage();
    missing->SetFileName((FDir / "user" / "gone.jpg").string());
    // The good picture comes first, so its file may already have been staged when the missing one
    // makes the save fail; that is the case in which something could stay behind.
    images->Add(good.Get());
    images->Add(missing.Get());
    product->SetImages(images.Get());
    EXPECT_THROW(ProductManager()->SaveProduct(group.Get(), product.Get()), EQuendleError);
    EXPECT_EQ(ProductManager()->GetProduct(group->Append(product->ResId())), nullptr);
    EXPECT_EQ(ProductManager()->GetProductImage(good->Id()), nullptr);
    EXPECT_EQ(ImageFiles(), std::vector<std::string>{}) << "no copied or staged file stays";

    // A database failure after the files are staged takes them away as well.
    images->Delete(1);
    // With the missing picture taken out, the files can be staged and the failure comes from the
    // database alone.
    TRcPtr<TSQLiteDatabase> db = TSqliteDbProduct::DatabaseOf(group.Get());
    db->ExecSQL(
        "create trigger [Refuse] before insert on [ProductImage] begin select raise(abort, 'refused'); end");
    // The exception type tells the two failures apart: a database error comes through as
    // ESQLiteException, a missing picture file as EQuendleError.
    EXPECT_THROW(ProductManager()->SaveProduct(group.Get(), product.Get()), ESQLiteException);
    EXPECT_EQ(ProductManager()->GetProduct(group->Append(product->ResId())), nullptr);
    EXPECT_EQ(ImageFiles(), std::vector<std::string>{});

    // A picture id that is not an id never reaches the file system.
    db->ExecSQL("drop trigger [Refuse]");
    // Counts the rows directly, which shows that both failed saves were undone, not merely hidden
    // by the readers.
    TSQLiteTable none = db->GetTable("select count(0) from [Product]");
    EXPECT_EQ(none.FieldAsInteger(0), 0);
    // The row is written with plain SQL because saving through the manager would refuse such an
    // id.
    db->ExecSQL("insert into [ProductImage]([Id],[ProductId],[CreateTime]) values('../../escape', ?, 0)",
                [&](TSQLiteQueryEx& q) { q.BindStr(1, product->Id()); });
    TRcProductImage* hostile = TSqliteDbProduct::LoadImage(db.Get(), "../../escape");
    ASSERT_NE(hostile, nullptr);
    // The picture still loads, but without a file name, since no path is built from an id of the
    // wrong form.
    EXPECT_EQ(hostile->FileName(), "");
    images->Clear();
    images->Add(hostile);
    // Saving checks the id again, and so does ImageFileName when it is called directly.
    EXPECT_THROW(ProductManager()->SaveProduct(group.Get(), product.Get()), EQuendleError);
    EXPECT_THROW(ProductCatalogue::ImageFileName("../x"), EQuendleError);
}

TEST_F(ProductTest, ListingsByGroupAndPseudoGroups)
{
    const std::string g1 = NewIdString();
    TRcPtr<TRcProduct> a = SavedProduct(GroupPath(g1), "a", 0);
    TRcPtr<TRcProduct> b = SavedProduct(GroupPath(""), "b", 0);
    // The early time fixes the order in which "ALL" has to list the two products: a before b.
    a->SetCreateTime(1);
    ProductManager()->SaveProduct(GroupPath(g1), a.Get());
    // Names the two group ids that act as pseudo groups. They have that meaning only when this
    // object is passed: "ALL" without it is an ordinary group id under which nothing is stored.
    auto opertion = MakeRc<TProductOpertion>("ALL", "NOGROUP");
    const struct
    {
        std::string group;
        TProductOpertion* opertion;
        std::vector<std::string> ids;
    } cases[] = {
        {g1, nullptr, {a->Id()}},
        {"ALL", opertion.Get(), {a->Id(), b->Id()}},
        {"NOGROUP", opertion.Get(), {b->Id()}},
        {"ALL", nullptr, {}},
        {"", nullptr, {b->Id()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdsOf(ProductManager()->GetProducts(GroupPath(c.group), c.opertion)), c.ids) << c.group;
    // The group in the path does not narrow the search: b belongs to no group and is still found
    // through g1. A name that is not found gives an empty id.
    EXPECT_EQ(ProductManager()->GetProductIdByName(GroupPath(g1), "b"), b->Id());
    EXPECT_EQ(ProductManager()->GetProductIdByName(GroupPath(g1), "none"), "");
}

TEST_F(ProductTest, AProductInUseOrOfUnknownUseIsNotDeleted)
{
    TRcPtr<TRcResPath> group(GroupPath(NewIdString()));
    TRcPtr<TRcProduct> product = SavedProduct(group.Get(), "用", 1);
    TRcPtr<TRcResPath> path(group->Append(product->ResId()));
    EXPECT_FALSE(ProductManager()->CheckProductIsUse(path.Get())) << "no accounts at all";

    TRcPtr<TRcAccountForSqlite> account = NewAccount("a@example.com");
    EXPECT_FALSE(ProductManager()->CheckProductIsUse(path.Get()));
    TSQLiteDatabase* db = account->GetDb();
    // Use is looked up in the accounts' own databases. One template item row that names the
    // product is enough, even without a template around it.
    db->ExecSQL("insert into [promoteTemplateitem]([Id],[productid]) values('I1', ?)",
                [&](TSQLiteQueryEx& q) { q.BindStr(1, product->Id()); });
    EXPECT_TRUE(ProductManager()->CheckProductIsUse(path.Get()));
    EXPECT_THROW(ProductManager()->DeleteProduct(path.Get()), EQuendleError);
    EXPECT_NE(ProductManager()->GetProduct(path.Get()), nullptr);
    // Removes the known use, so the answer below can come only from the account that cannot be
    // read.
    db->ExecSQL("delete from [promoteTemplateitem]");

    // A listed account whose database is missing: the answer cannot be known, so it counts as used.
    TRcPtr<TRcAccountForSqlite> other = NewAccount("b@example.com");
    AccountManager()->DeleteAccount(other->ResId());
    // Closes the open databases before the account's folder is removed, so that the next check has
    // to open the file and finds it missing.
    TSQLiteDbRegistry::CloseAll();
    TRcPtr<TSQLiteDatabase> accounts = TSQLiteDbRegistry::Open(Data() / "Accounts" / "Accounts.db", false);
    // Puts the deleted account back among the listed ones, now without a database behind it.
    accounts->ExecSQL("update [Account] set [Delete] = 0");
    fs::remove_all(Data() / "Accounts" / other->ResId()->Id());
    EXPECT_TRUE(ProductManager()->CheckProductIsUse(path.Get()));
    // Once the account is marked as deleted again it no longer counts, the product is known to be
    // unused and the deletion below goes through.
    accounts->ExecSQL("update [Account] set [Delete] = 1 where [id] = ?",
                      [&](TSQLiteQueryEx& q) { q.BindStr(1, other->ResId()->Id()); });

    ProductManager()->DeleteProduct(path.Get());
    EXPECT_EQ(ProductManager()->GetProduct(path.Get()), nullptr);
    EXPECT_EQ(ImageFiles(), std::vector<std::string>{}) << "the pictures go with the product";
}

} // namespace

namespace {

TEST_F(ProductGroupTest, AHalfMadeCatalogueIsCompletedOnOpen)
{
    std::filesystem::create_directories(Data() / "Product");
    {
        // The inner scope lets go of this database before the manager opens the file itself. It
        // holds the group table alone: no product or picture tables, no indexes, and the version
        // number 0 of a new SQLite file.
        auto db = MakeRc<TSQLiteDatabase>(Data() / "Product" / "Product.db");
        db->ExecSQL("create table [ProductGroup] ([Id] text primary key, [Name] text, [CreateTime] real, "
                    "[ModifiedTime] real)");
    }
    TRcPtr<TRcResPath> group(GroupPath(NewIdString()));
    TRcPtr<TRcProduct> product = SavedProduct(group.Get(), "p", 1);
    // Reading the picture back shows that the missing tables were added, although the file already
    // existed.
    EXPECT_EQ(ProductManager()->GetProductImages(group->Append(product->ResId()))->Count(), 1);
    TRcPtr<TSQLiteDatabase> db = TSqliteDbProduct::DatabaseOf(group.Get());
    // The version moves from 0 to 1 once the missing parts have been made.
    EXPECT_EQ(db->GetTableValue("pragma user_version"), 1);
    // The indexes SQLite makes for text primary keys have names starting with sqlite_autoindex, so
    // the pattern counts just the two that the catalogue creates by name.
    EXPECT_EQ(
        db->GetTableValue("select count(0) from sqlite_master where type = 'index' and name like 'Product%'"),
        2);
}

} // namespace
