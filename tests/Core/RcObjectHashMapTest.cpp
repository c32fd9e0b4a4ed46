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
    map->PutValue(firstKey, Key(0, "v1", &log));
    map->PutValue(Key(1, "k", &log), Key(0, "v2", &log));
    EXPECT_EQ(map->Size(), 1);
    EXPECT_EQ(log, (TLog{"v1", "k"})) << "the old value and the unused second key are gone";
    EXPECT_EQ(NameOf(map->GetValue(Key(1, "k"))), "v2");
    EXPECT_EQ(map->KeyOfValue(Key(0, "v2")), firstKey.Get()) << "the stored key stays";

    // Writing back the stored value keeps it alive.
    map->PutValue(firstKey, map->GetValue(firstKey));
    EXPECT_EQ(NameOf(map->GetValue(firstKey)), "v2");
    EXPECT_EQ(map->GetValue(firstKey)->RetainCount(), 1);
}

TEST(RcObjectHashMap, KeysWithCollidingHashCodesStayApart)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(7, "a"), Key(0, "va"));
    map->PutValue(Key(7, "b"), Key(0, "vb"));
    EXPECT_EQ(map->Size(), 2);
    EXPECT_EQ(NameOf(map->GetValue(Key(7, "a"))), "va");
    EXPECT_EQ(NameOf(map->GetValue(Key(7, "b"))), "vb");
    EXPECT_EQ(map->GetValue(Key(7, "c")), nullptr);
    EXPECT_FALSE(map->ContainsKey(Key(8, "a")));
}

TEST(RcObjectHashMap, AbsentKeysAnswerNilAndRemoveDoesNothing)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "a"), Key(0, "va"));
    EXPECT_EQ(map->GetValue(Key(2, "b")), nullptr);
    EXPECT_EQ(map->Extract(Key(2, "b")), nullptr);
    map->Remove(Key(2, "b"));
    EXPECT_EQ(map->Size(), 1);
}

TEST(RcObjectHashMap, ExtractHandsOverTheValueAndReleasesTheKey)
{
    TLog log;
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "k", &log), Key(0, "v", &log));
    auto value = TRcPtr<TRcObject>::Adopt(map->Extract(Key(1, "k")));
    EXPECT_EQ(log, TLog{"k"});
    EXPECT_EQ(value->RetainCount(), 1);
    EXPECT_TRUE(map->IsEmpty());
    value.Reset();
    EXPECT_EQ(log, (TLog{"k", "v"}));

    map->PutValue(Key(1, "k", &log), Key(0, "v2", &log));
    map->Remove(Key(1, "k"));
    EXPECT_EQ(log, (TLog{"k", "v", "k", "v2"}));
}

TEST(RcObjectHashMap, NilKeysAndValuesAreAllowed)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(nullptr, Key(0, "for nil"));
    map->PutValue(Key(1, "nil value"), nullptr);
    EXPECT_EQ(map->Size(), 2);
    EXPECT_EQ(NameOf(map->GetValue(nullptr)), "for nil");
    EXPECT_TRUE(map->ContainsKey(Key(1, "nil value")));
    EXPECT_TRUE(map->ContainsValue(nullptr));
    EXPECT_TRUE(map->ContainsValue(Key(0, "for nil")));
    EXPECT_EQ(NameOf(map->KeyOfValue(nullptr)), "nil value");
    map->Remove(nullptr);
    EXPECT_FALSE(map->ContainsKey(nullptr));
}

TEST(RcObjectHashMap, SixteenBucketsHoldAnyNumberButTheirCountIsFixedOnceFilled)
{
    auto map = MakeRc<TRcObjectHashMap>(16);
    for (int i = 0; i < 1000; ++i)
        map->PutValue(Key(i * 31 - 500, "k" + std::to_string(i)), Key(i, "v" + std::to_string(i)));
    EXPECT_EQ(map->Size(), 1000);
    for (int i = 0; i < 1000; i += 97)
        EXPECT_EQ(NameOf(map->GetValue(Key(i * 31 - 500, "k" + std::to_string(i)))), "v" + std::to_string(i));

    EXPECT_THROW(map->SetCapacity(64), EOperationNotSupported);
    EXPECT_EQ(map->Capacity(), 16);
    map->Pack();
    EXPECT_EQ(map->Size(), 1000);
    map->Clear();
    map->SetCapacity(64);
    EXPECT_EQ(map->Capacity(), 64);
    EXPECT_THROW(map->SetCapacity(0), EArgumentOutOfRange);
}

TEST(RcObjectHashMap, ClearAndDestroyReleaseEveryKeyAndValue)
{
    TLog log;
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "k1", &log), Key(0, "v1", &log));
    map->Clear();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(map->IsEmpty());

    map->PutValue(Key(2, "k2", &log), Key(0, "v2", &log));
    map->SetReadOnly(true);
    map.Reset();
    EXPECT_EQ(log.size(), 4u) << "a read-only map still releases what it holds";
}

TEST(RcObjectHashMap, WritesToAReadOnlyMapRaiseAndChangeNothing)
{
    auto map = MakeRc<TRcObjectHashMap>();
    map->PutValue(Key(1, "a"), Key(0, "va"));
    map->SetReadOnly(true);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"PutValue", [&] { map->PutValue(Key(2, "b"), nullptr); }},
        {"Extract", [&] { map->Extract(Key(1, "a")); }},
        {"Remove", [&] { map->Remove(Key(1, "a")); }},
        {"Clear", [&] { map->Clear(); }},
        {"Pack", [&] { map->Pack(); }},
        {"SetCapacity", [&] { map->SetCapacity(8); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), EReadOnlyError);
        EXPECT_EQ(map->Size(), 1);
    }
    EXPECT_EQ(NameOf(map->GetValue(Key(1, "a"))), "va");
}

TEST(RcObjectHashMap, MapEqualsComparesEntriesByEquals)
{
    auto fill = [](std::initializer_list<std::pair<const char*, const char*>> aEntries) {
        auto map = MakeRc<TRcObjectHashMap>();
        for (auto [key, value] : aEntries)
            map->PutValue(Key(1, key), Key(2, value));
        return map;
    };
    auto base = fill({{"a", "1"}, {"b", "2"}});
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
