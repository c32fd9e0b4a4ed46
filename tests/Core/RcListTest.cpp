/*
 * Checks how TRcList counts references, looks items up and guards its indexes, using TKey objects
 * that write their name to a string log when they are destroyed. The tests share a fixture which
 * fills a list so that the list alone owns the items; the log then shows which items died, and in
 * what order, after each operation. Look-ups go through separate probe objects that are equal to a
 * stored key but are not the same object, so a match can't come from comparing pointers. Retain
 * counts are read where an item has a second owner and survives.
 */
#include "Core/RcList.h"

#include "Core/RcTestObjects.h"

#include <gtest/gtest.h>

#include <functional>

using rctest::TKey;

namespace {

using TKeyList = TRcList<TKey>;

// A list of keys named after their hash codes; the list holds the only reference to each.
struct ListFixture
{
    std::vector<std::string> Destroyed;
    TRcPtr<TKeyList> List = MakeRc<TKeyList>();

    // A new key starts with count 1, owned by the temporary handle. Add raises it to 2, and the
    // handle's end at the semicolon brings it back to 1, so a later release by the list destroys
    // the key and logs its name.
    void AddKeys(std::initializer_list<std::pair<int32_t, const char*>> aKeys)
    {
        for (auto [hash, text] : aKeys)
            List->Add(TRcPtr<TKey>::Adopt(new TKey(hash, text, &Destroyed)).Get());
    }
    // Gives the items in list order, with "nil" for a null entry, so one comparison checks order,
    // count and gaps together.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (TKey* key : *List)
            names.push_back(key ? key->Name() : "nil");
        return names;
    }
};

// The probe gets no log, so its own destruction never shows up in Destroyed.
TRcPtr<TKey> Probe(int32_t aHash, const char* aText)
{
    return MakeRc<TKey>(aHash, aText);
}

} // namespace

TEST(RcList, AddRetainsAndClearReleasesTheLastReference)
{
    ListFixture f;
    auto key = MakeRc<TKey>(1, "a", &f.Destroyed);
    EXPECT_EQ(f.List->Add(key.Get()), 0);
    EXPECT_EQ(key->RetainCount(), 2);
    f.AddKeys({{2, "b"}});
    // Key "a" goes from 2 to 1 because the local handle still holds it; "b" goes from 1 to 0 and
    // is the only one logged.
    f.List->Clear();
    EXPECT_EQ(f.List->Count(), 0);
    EXPECT_EQ(f.Destroyed, std::vector<std::string>{"b"});
    EXPECT_EQ(key->RetainCount(), 1);
}

TEST(RcList, DestroyingTheListReleasesEveryItem)
{
    ListFixture f;
    f.AddKeys({{1, "a"}, {2, "b"}});
    f.List.Reset();
    // The items are released from the front to the back.
    EXPECT_EQ(f.Destroyed, (std::vector<std::string>{"a", "b"}));
}

// Look-ups need an equal hash code and Equals: a colliding hash alone matches nothing.
TEST(RcList, LookupsCompareEqualsAfterTheHashCode)
{
    struct Case
    {
        const char* Name;
        int32_t Hash;
        const char* Text;
        int Expected;
    };
    // The keys sit at 0 to 3 as a, b, c, d. The probe (30, "d") meets "c" at index 2 first, with
    // the same hash code, and must go on to index 3.
    const Case cases[] = {
        {"other object, same hash and text", 20, "b", 1},
        {"same hash, different text", 20, "x", -1},
        {"same text, different hash", 99, "b", -1},
        {"second of two colliding hashes", 30, "d", 3},
        {"absent", 7, "z", -1},
    };
    ListFixture f;
    f.AddKeys({{10, "a"}, {20, "b"}, {30, "c"}, {30, "d"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto probe = Probe(c.Hash, c.Text);
        EXPECT_EQ(f.List->IndexOf(probe.Get()), c.Expected);
        EXPECT_EQ(f.List->Contains(probe.Get()), c.Expected >= 0);
    }
}

TEST(RcList, RemoveReleasesTheStoredItemAndGivesItsIndex)
{
    ListFixture f;
    f.AddKeys({{10, "a"}, {10, "b"}});
    EXPECT_EQ(f.List->Remove(Probe(10, "c").Get()), -1);
    EXPECT_EQ(f.List->Remove(Probe(10, "b").Get()), 1);
    // The logged name belongs to the stored key: the probe that matched it has no log.
    EXPECT_EQ(f.Destroyed, std::vector<std::string>{"b"});
    EXPECT_EQ(f.Names(), std::vector<std::string>{"a"});
}

TEST(RcList, ExtractHandsTheListsReferenceToTheCaller)
{
    ListFixture f;
    f.AddKeys({{10, "a"}, {20, "b"}});
    // The hash code 20 is present but the text differs, so nothing is taken out and the answer is
    // null.
    EXPECT_EQ(f.List->Extract(Probe(20, "x").Get()), nullptr);
    TRcPtr<TKey> extracted = f.List->Extract(Probe(20, "b").Get());
    ASSERT_NE(extracted, nullptr);
    EXPECT_EQ(extracted->Name(), "b");
    // The list's reference moves to the handle without a retain or a release, so the count stays
    // at 1 and nothing is logged until the handle lets go.
    EXPECT_EQ(extracted->RetainCount(), 1);
    EXPECT_EQ(f.Names(), std::vector<std::string>{"a"});
    EXPECT_TRUE(f.Destroyed.empty());
    extracted.Reset();
    EXPECT_EQ(f.Destroyed, std::vector<std::string>{"b"});
}

TEST(RcList, NilEntriesAreFoundAndSkipped)
{
    ListFixture f;
    f.AddKeys({{1, "a"}});
    f.List->SetCount(3);
    // Growing from 1 to 3 fills the new slots with null.
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"a", "nil", "nil"}));
    EXPECT_EQ(f.List->IndexOf(nullptr), 1);
    // This search passes the null entries at 1 and 2, so they must not be dereferenced while
    // comparing.
    EXPECT_EQ(f.List->IndexOf(Probe(2, "b").Get()), -1);
    f.List->Add(nullptr);
    EXPECT_EQ(f.List->Count(), 4);
}

TEST(RcList, WritingAnItemBackToItsOwnSlotKeepsIt)
{
    ListFixture f;
    f.AddKeys({{1, "a"}});
    // The list holds the only reference here. Releasing the old item before retaining the new one
    // would destroy the key while it is being stored.
    f.List->SetItem(0, f.List->GetItem(0));
    EXPECT_TRUE(f.Destroyed.empty());
    EXPECT_EQ(f.List->GetItem(0)->RetainCount(), 1);
    EXPECT_EQ(f.Names(), std::vector<std::string>{"a"});
}

TEST(RcList, WritingAnotherItemReleasesTheOldAndRetainsTheNew)
{
    ListFixture f;
    f.AddKeys({{1, "a"}});
    auto b = MakeRc<TKey>(2, "b", &f.Destroyed);
    f.List->SetItem(0, b.Get());
    EXPECT_EQ(f.Destroyed, std::vector<std::string>{"a"});
    EXPECT_EQ(b->RetainCount(), 2);
    f.List->SetItem(0, nullptr);
    EXPECT_EQ(b->RetainCount(), 1);
}

TEST(RcList, SetCountSmallerReleasesTheItemsBeyond)
{
    ListFixture f;
    f.AddKeys({{1, "a"}, {2, "b"}, {3, "c"}});
    f.List->SetCount(1);
    // The items cut off are released in ascending index order.
    EXPECT_EQ(f.Destroyed, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(f.Names(), std::vector<std::string>{"a"});
}

TEST(RcList, InsertDeleteFirstLast)
{
    ListFixture f;
    f.AddKeys({{1, "a"}, {3, "c"}});
    f.List->Insert(1, TRcPtr<TKey>::Adopt(new TKey(2, "b", &f.Destroyed)).Get());
    // The list has three items by now, so index 3 equals the count and the insert appends.
    f.List->Insert(3, TRcPtr<TKey>::Adopt(new TKey(4, "d", &f.Destroyed)).Get());
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(f.List->First()->Name(), "a");
    EXPECT_EQ(f.List->Last()->Name(), "d");
    f.List->Delete(0);
    EXPECT_EQ(f.Destroyed, std::vector<std::string>{"a"});
    EXPECT_EQ((*f.List)[0]->Name(), "b");
}

// Every index error raises and leaves the list as it was.
TEST(RcList, IndexErrorsRaiseArgumentOutOfRange)
{
    // Insert accepts an index equal to the count, so its first bad index is count + 1; reading,
    // writing and deleting already fail at the count itself.
    const std::pair<const char*, std::function<void(TKeyList&)>> cases[] = {
        {"get -1", [](TKeyList& l) { l.GetItem(-1); }},
        {"get count", [](TKeyList& l) { l.GetItem(l.Count()); }},
        {"set count", [](TKeyList& l) { l.SetItem(l.Count(), nullptr); }},
        {"delete -1", [](TKeyList& l) { l.Delete(-1); }},
        {"delete count", [](TKeyList& l) { l.Delete(l.Count()); }},
        {"insert -1", [](TKeyList& l) { l.Insert(-1, nullptr); }},
        {"insert count+1", [](TKeyList& l) { l.Insert(l.Count() + 1, nullptr); }},
        {"negative count", [](TKeyList& l) { l.SetCount(-1); }},
    };
    ListFixture f;
    f.AddKeys({{1, "a"}, {2, "b"}});
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(*f.List), EArgumentOutOfRange);
        EXPECT_EQ(f.Names(), (std::vector<std::string>{"a", "b"}));
    }
    EXPECT_TRUE(f.Destroyed.empty());

    auto empty = MakeRc<TKeyList>();
    EXPECT_THROW(empty->First(), EArgumentOutOfRange);
    EXPECT_THROW(empty->Last(), EArgumentOutOfRange);
}

TEST(RcList, AddListAppendsInOrderAndRetainsEach)
{
    ListFixture f;
    f.AddKeys({{1, "a"}, {2, "b"}});
    auto other = MakeRc<TKeyList>();
    other->AddList(f.List.Get());
    other->AddList(nullptr);
    // The list appends itself: it holds a, b and must end as a, b, a, b. The number of items to
    // copy has to be settled before appending, or the loop would chase its own end.
    other->AddList(other.Get());
    ASSERT_EQ(other->Count(), 4);
    EXPECT_EQ(other->GetItem(3)->Name(), "b");
    // One reference comes from the first list and two from the doubled entries in the other.
    EXPECT_EQ(f.List->First()->RetainCount(), 3);
    other.Reset();
    EXPECT_EQ(f.List->First()->RetainCount(), 1);
}

TEST(RcList, SortOrdersBySignedHashCode)
{
    ListFixture f;
    // The two extremes would overflow a comparison done by subtraction, and comparing as unsigned
    // would put -3 last instead of second.
    f.AddKeys({{5, "five"}, {-3, "minus three"}, {INT32_MIN, "min"}, {INT32_MAX, "max"}, {0, "zero"}});
    f.List->Sort();
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"min", "minus three", "zero", "five", "max"}));
    f.List->Sort([](const TKey* a, const TKey* b) { return a->Name().compare(b->Name()); });
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"five", "max", "min", "minus three", "zero"}));
    EXPECT_TRUE(f.Destroyed.empty());
}
