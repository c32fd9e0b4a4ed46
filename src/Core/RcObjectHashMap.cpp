/*
 * Implements a chained hash map over reference-counted keys and values: a key's hash code picks a
 * bucket, and a linear scan with RcObjectEquals finds the entry inside it. A bucket is allocated
 * by the first put that lands in it and may stay behind empty after its entries are extracted,
 * until Pack or Clear drops it. Equal keys must give equal hash codes, and a stored key's hash
 * code must not change, or the scan runs in the wrong bucket.
 */
#include "Core/RcObjectHashMap.h"

#include "Platform/Exceptions.h"

#include <algorithm>
#include <cmath>

TRcObjectHashMap::TRcObjectHashMap(int aCapacity)
{
    FBuckets.resize(static_cast<std::size_t>(std::max(1, aCapacity)));
}

TRcObjectHashMap::~TRcObjectHashMap()
{
    // Clear raises EReadOnlyError on a read-only map, and an exception leaving a destructor would
    // end the program.
    FReadOnly = false;
    Clear();
}

// Multiplicative hashing with the golden ratio spreads neighbouring hash codes over the buckets.
int TRcObjectHashMap::BucketIndex(const TRcObject* aKey) const
{
    const int32_t hash = aKey ? aKey->HashCode() : 0;
    // The fractional part of the product, scaled by the capacity, is the index: with 16 buckets,
    // hash 1 gives 0.618 * 16 = 9.89, bucket 9, and hash 2 gives 0.236 * 16 = 3.78, bucket 3. A
    // nil key lands in bucket 0, and fabs sends -1 to the same bucket as 1.
    const double product = std::fabs(static_cast<double>(hash) * 0.6180339887);
    const double fraction = product - std::floor(product);
    const int capacity = Capacity();
    return std::min(capacity - 1, static_cast<int>(fraction * capacity));
}

const TRcObjectHashEnter* TRcObjectHashMap::Find(const TRcObject* aKey) const
{
    const auto& bucket = FBuckets[static_cast<std::size_t>(BucketIndex(aKey))];
    if (!bucket)
        return nullptr;
    for (const auto& entry : bucket->Entries)
        if (RcObjectEquals(aKey, entry.Key.Get()))
            return &entry;
    return nullptr;
}

void TRcObjectHashMap::CheckWritable() const
{
    if (FReadOnly)
        throw EReadOnlyError();
}

void TRcObjectHashMap::Clear()
{
    CheckWritable();
    // Detached first: destructors of what is released see an empty map.
    std::vector<std::unique_ptr<TRcObjectBucket>> dropped(FBuckets.size());
    // The vector swapped in has as many null slots, so the capacity survives.
    dropped.swap(FBuckets);
    FSize = 0;
}

bool TRcObjectHashMap::ContainsKey(const TRcObject* aKey) const
{
    return Find(aKey) != nullptr;
}

bool TRcObjectHashMap::ContainsValue(const TRcObject* aValue) const
{
    bool found = false;
    ForEach([&](const TRcObject*, const TRcObject* aStored) { found = found || RcObjectEquals(aValue, aStored); });
    return found;
}

TRcObject* TRcObjectHashMap::KeyOfValue(const TRcObject* aValue) const
{
    for (const auto& bucket : FBuckets)
        if (bucket)
            for (const auto& entry : bucket->Entries)
                if (RcObjectEquals(aValue, entry.Value.Get()))
                    return entry.Key.Get();
    return nullptr;
}

TRcPtr<TRcObject> TRcObjectHashMap::Extract(const TRcObject* aKey)
{
    CheckWritable();
    auto& bucket = FBuckets[static_cast<std::size_t>(BucketIndex(aKey))];
    if (!bucket)
        return nullptr;
    auto& entries = bucket->Entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const TRcObjectHashEnter& e) { return RcObjectEquals(aKey, e.Key.Get()); });
    if (it == entries.end())
        return nullptr;
    // Both references leave the entry before the erase, so no destructor runs while the vector is
    // shifting.
    TRcPtr<TRcObject> value = std::move(it->Value);
    TRcPtr<TRcObject> key = std::move(it->Key);
    entries.erase(it);
    --FSize;
    return value; // the key is released here, after the map is consistent again
}

TRcObject* TRcObjectHashMap::GetValue(const TRcObject* aKey) const
{
    const auto* entry = Find(aKey);
    return entry ? entry->Value.Get() : nullptr;
}

bool TRcObjectHashMap::MapEquals(const IRcObjectMap* aOther) const
{
    if (!aOther || aOther->Size() != Size())
        return false;
    bool equal = true;
    ForEach([&](const TRcObject* aKey, const TRcObject* aValue) {
        // GetValue answers nil for an absent key and for a stored nil alike, so ContainsKey has to
        // tell them apart.
        if (equal && !(aOther->ContainsKey(aKey) && RcObjectEquals(aValue, aOther->GetValue(aKey))))
            equal = false;
    });
    return equal;
}

void TRcObjectHashMap::PutValue(TRcObject* aKey, TRcObject* aValue)
{
    CheckWritable();
    auto& bucket = FBuckets[static_cast<std::size_t>(BucketIndex(aKey))];
    if (bucket) {
        for (auto& entry : bucket->Entries) {
            if (RcObjectEquals(aKey, entry.Key.Get())) {
                entry.Value = TRcPtr<TRcObject>(aValue); // retains the new value before releasing the old
                return;
            }
        }
    } else {
        bucket = std::make_unique<TRcObjectBucket>();
    }
    bucket->Entries.push_back({TRcPtr<TRcObject>(aKey), TRcPtr<TRcObject>(aValue)});
    // Counted last, so a failed allocation above leaves the size right.
    ++FSize;
}

void TRcObjectHashMap::Remove(const TRcObject* aKey)
{
    CheckWritable();
    Extract(aKey).Reset();
}

void TRcObjectHashMap::Pack()
{
    CheckWritable();
    for (auto& bucket : FBuckets) {
        if (!bucket)
            continue;
        if (bucket->Entries.empty())
            bucket.reset();
        else
            bucket->Entries.shrink_to_fit();
    }
}

void TRcObjectHashMap::SetCapacity(int aCapacity)
{
    CheckWritable();
    // Entries are not rehashed and their bucket depends on the capacity, so it may change only
    // while there are none.
    if (FSize != 0)
        throw EOperationNotSupported();
    if (aCapacity < 1)
        throw EArgumentOutOfRange();
    FBuckets.clear();
    FBuckets.resize(static_cast<std::size_t>(aCapacity));
}
