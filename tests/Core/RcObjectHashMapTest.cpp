/*
 * Checks TRcObjectHashMap: how it matches keys, who owns keys and values after each call, and when
 * it refuses a change. The keys and values are TKey objects, mostly temporaries, so after a put
 * the map holds the only reference and a shared log records when each one dies. Look-ups use fresh
 * equal keys without a log, which keeps their own destruction out of the record. Hash codes are
 * often made equal on purpose, so that Equals has to tell the entries apart.
 */
#include "Core/RcObjectHashMap.h"

#include "Core/RcTestObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using rctest::TKey;

namespace {

using TLog = std::vector<std::string>;

TRcPtr<TKey> Key(int32_t aHash, const std::string& aText, TLog* aLog = nullptr)
{
    return MakeRc<TKey>(aHash, aText, aLog);
}

// A null pointer and an object that is not a TKey both give "nil", so missing values can be
// compared as text too.
std::string NameOf(const TRcObject* aObject)
{
    auto* key = dynamic_cast<const TKey*>(aObject);
    return key ? key->Name() : "nil";
}

} // namespace

TEST(RcObjectHashMap, PutValueWithAnEqualKeyReplacesOnlyTheValue)
{
    TLog log;
    auto map = MakeRc<TRcObjectHashMap>();
    auto firstKey = Key(1, "k", &log);
    map->PutValue(firstKey.Get(), Key(0, "v1", &log).Get());
    map->PutValue(Key(1, "k", &log).Get(), Key(0, "v2", &log).Get());
    EXPECT_EQ(map->Size(), 1);
    // The order tells when each one died: "v1" was released inside PutValue, while the second key
    // died with its temporary at the end of the statement, since the map never retained it.
    EXPECT_EQ(log, (TLog{"v1", "k"})) << "the old value and the unused second key are gone";
    EXPECT_EQ(NameOf(map->GetValue(Key(1, "k").Get())), "v2");
    // Both keys are named "k", so only the pointer can show which of them the map kept.
    EXPECT_EQ(map->KeyOfValue(Key(0, "v2").Get()), firstKey.Get()) << "the stored key stays";

    // Writing back the stored value keeps it alive.
    map->PutValue(firstKey.Get(), map->GetValue(firstKey.Get()));
    EXPECT_EQ(NameOf(map->GetValue(firstKey.Get())), "v2");
    // The write retained and released the same value, which leaves the map's single reference.
    EXPECT_EQ(map->GetValue(firstKey.Get())->RetainCount(), 1);
}

TEST(RcObjectHashMap, KeysWithCollidingHashCodesStayApart)
{
    auto map = MakeRc<TRcObjectHashMap>();
    // Hash code 7 puts both keys in the same bucket, where Equals must separate them.
    map->PutValue(Key(7, "a").Get(), Key(0, "va").Get());
    map->PutValue(Key(7, "b").Get(), Key(0, "vb").Get());
    EXPECT_EQ(map->Size(), 2);
    EXPECT_EQ(NameOf(map->GetValue(Key(7, "a").Get())), "va");
    EXPECT_EQ(NameOf(map->GetValue(Key(7, "b").Get())), "vb");
    EXPECT_EQ(map->GetValue(Key(7, "c").Get()), nullptr);
    EXPECT_FALSE(map->ContainsKey(Key(8, "a").Get()));
}

TEST(RcObjectHashMap, AbsentKeysAnswerNilAndRemoveDoesNothing)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "a").Get(), Key(0, "va").Get());
    EXPECT_EQ(map->GetValue(Key(2, "b").Get()), nullptr);
    EXPECT_EQ(map->Extract(Key(2, "b").Get()), nullptr);
    map->Remove(Key(2, "b").Get());
    EXPECT_EQ(map->Size(), 1);
}

TEST(RcObjectHashMap, ExtractHandsOverTheValueAndReleasesTheKey)
{
    TLog log;
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "k", &log).Get(), Key(0, "v", &log).Get());
    TRcPtr<TRcObject> value = map->Extract(Key(1, "k").Get());
    // The map held the last reference to the stored key, so extracting the value destroys the key
    // at once, while the value lives on in the handle.
    EXPECT_EQ(log, TLog{"k"});
    EXPECT_EQ(value->RetainCount(), 1);
    EXPECT_TRUE(map->IsEmpty());
    value.Reset();
    EXPECT_EQ(log, (TLog{"k", "v"}));

    map->PutValue(Key(1, "k", &log).Get(), Key(0, "v2", &log).Get());
    map->Remove(Key(1, "k").Get());
    // Remove releases the key before the value, which the log order pins down.
    EXPECT_EQ(log, (TLog{"k", "v", "k", "v2"}));
}

TEST(RcObjectHashMap, NilKeysAndValuesAreAllowed)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(nullptr, Key(0, "for nil").Get());
    map->PutValue(Key(1, "nil value").Get(), nullptr);
    EXPECT_EQ(map->Size(), 2);
    EXPECT_EQ(NameOf(map->GetValue(nullptr)), "for nil");
    // GetValue answers null for an absent key and for a stored null alike, so ContainsKey is
    // needed to tell them apart.
    EXPECT_TRUE(map->ContainsKey(Key(1, "nil value").Get()));
    EXPECT_TRUE(map->ContainsValue(nullptr));
    EXPECT_TRUE(map->ContainsValue(Key(0, "for nil").Get()));
    EXPECT_EQ(NameOf(map->KeyOfValue(nullptr)), "nil value");
    map->Remove(nullptr);
    EXPECT_FALSE(map->ContainsKey(nullptr));
}

TEST(RcObjectHashMap, SixteenBucketsHoldAnyNumberButTheirCountIsFixedOnceFilled)
{
    auto map = MakeRc<TRcObjectHashMap>(16);
    // The hash codes run from -500 to 30469, and the first 17 are negative, so a negative code
    // must still lead to a valid bucket. With 16 buckets each holds 62.5 entries on average.
    for (int i = 0; i < 1000; ++i)
        map->PutValue(Key(i * 31 - 500, "k" + std::to_string(i)).Get(),
                      Key(i, "v" + std::to_string(i)).Get());
    EXPECT_EQ(map->Size(), 1000);
    for (int i = 0; i < 1000; i += 97)
        EXPECT_EQ(NameOf(map->GetValue(Key(i * 31 - 500, "k" + std::to_string(i)).Get())),
                  "v" + std::to_string(i));

    // The map still holds entries, so the bucket count can't change; after Clear the same call
    // succeeds.
    EXPECT_THROW(map->SetCapacity(64), EOperationNotSupported);
    EXPECT_EQ(map->Capacity(), 16);
    map->Pack();
    EXPECT_EQ(map->Size(), 1000);
    map->Clear();
    map->SetCapacity(64);
    EXPECT_EQ(map->Capacity(), 64);
    // The map is empty here, so it is the value zero itself that is refused, with a different
    // exception.
    EXPECT_THROW(map->SetCapacity(0), EArgumentOutOfRange);
}

TEST(RcObjectHashMap, ClearAndDestroyReleaseEveryKeyAndValue)
{
    TLog log;
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "k1", &log).Get(), Key(0, "v1", &log).Get());
    map->Clear();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(map->IsEmpty());

    map->PutValue(Key(2, "k2", &log).Get(), Key(0, "v2", &log).Get());
    // The flag is set before the last handle goes, so destruction must not take the route that
    // Clear takes, which raises on a read-only map.
    map->SetReadOnly(true);
    map.Reset();
    EXPECT_EQ(log.size(), 4u) << "a read-only map still releases what it holds";
}

TEST(RcObjectHashMap, WritesToAReadOnlyMapRaiseAndChangeNothing)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "a").Get(), Key(0, "va").Get());
    map->SetReadOnly(true);
    // Changing the capacity of a filled map otherwise raises EOperationNotSupported; expecting
    // EReadOnlyError here means the read-only check comes first.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"PutValue", [&] { map->PutValue(Key(2, "b").Get(), nullptr); }},
        {"Extract", [&] { map->Extract(Key(1, "a").Get()); }},
        {"Remove", [&] { map->Remove(Key(1, "a").Get()); }},
        {"Clear", [&] { map->Clear(); }},
        {"Pack", [&] { map->Pack(); }},
        {"SetCapacity", [&] { map->SetCapacity(8); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), EReadOnlyError);
        EXPECT_EQ(map->Size(), 1);
    }
    EXPECT_EQ(NameOf(map->GetValue(Key(1, "a").Get())), "va");
}

TEST(RcObjectHashMap, MapEqualsComparesEntriesByEquals)
{
    // Every key gets hash code 1 and so lands in one bucket, which leaves the decision to Equals
    // alone.
    auto fill = [](std::initializer_list<std::pair<const char*, const char*>> aEntries) {
        auto map = MakeRc<TRcObjectHashMap>();
        for (auto [key, value] : aEntries)
            map->PutValue(Key(1, key).Get(), Key(2, value).Get());
        return map;
    };
    auto base = fill({{"a", "1"}, {"b", "2"}});
    // The equal map is filled in reverse order, so the order within a bucket must not matter. The
    // map with fewer entries agrees on everything it holds, so the sizes have to count as well.
    const struct
    {
        const char* Name;
        TRcPtr<TRcObjectHashMap> Other;
        bool Expected;
    } cases[] = {
        {"nil", nullptr, false},
        {"same entries, other objects", fill({{"b", "2"}, {"a", "1"}}), true},
        {"fewer entries", fill({{"a", "1"}}), false},
        {"other value", fill({{"a", "1"}, {"b", "3"}}), false},
        {"other key", fill({{"a", "1"}, {"c", "2"}}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base->MapEquals(c.Other.Get()), c.Expected) << c.Name;
    EXPECT_TRUE(base->MapEquals(base.Get()));
}
