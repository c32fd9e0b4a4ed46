#pragma once

#include "Core/RcObject.h"

#include <memory>
#include <vector>

// A map from TRcObject keys to TRcObject values. Keys and values compare with RcObjectEquals (nil
// equals only nil, otherwise the probe's own Equals); nil keys and values are allowed; an absent
// key answers nil.
class IRcObjectMap
{
public:
    virtual void Clear() = 0;
    virtual bool ContainsKey(const TRcObject* aKey) const = 0;
    virtual bool ContainsValue(const TRcObject* aValue) const = 0;
    // Removes the entry and hands its value's reference to the caller; nil when absent.
    virtual TRcPtr<TRcObject> Extract(const TRcObject* aKey) = 0;
    // Borrowed: no retain.
    virtual TRcObject* GetValue(const TRcObject* aKey) const = 0;
    virtual bool IsEmpty() const = 0;
    // Borrowed; nil when no value is equal.
    virtual TRcObject* KeyOfValue(const TRcObject* aValue) const = 0;
    virtual bool MapEquals(const IRcObjectMap* aOther) const = 0;
    virtual void PutValue(TRcObject* aKey, TRcObject* aValue) = 0;
    virtual void Remove(const TRcObject* aKey) = 0;
    virtual int Size() const = 0;

protected:
    ~IRcObjectMap() = default;
};

struct TRcObjectHashEnter
{
    TRcPtr<TRcObject> Key;
    TRcPtr<TRcObject> Value;
};

struct TRcObjectBucket
{
    std::vector<TRcObjectHashEnter> Entries;
    int Size() const { return static_cast<int>(Entries.size()); }
};

// A hash map that retains every key and value it holds. The number of buckets is fixed while the
// map holds entries; buckets grow as needed. Not locked: one thread at a time, or under the owner's
// lock.
class TRcObjectHashMap : public TRcObject, public IRcObjectMap
{
public:
    static constexpr int DefaultCapacity = 16;

    // A capacity below 1 is taken as 1.
    explicit TRcObjectHashMap(int aCapacity = DefaultCapacity);

    void Clear() override;
    bool ContainsKey(const TRcObject* aKey) const override;
    bool ContainsValue(const TRcObject* aValue) const override;
    TRcPtr<TRcObject> Extract(const TRcObject* aKey) override;
    TRcObject* GetValue(const TRcObject* aKey) const override;
    bool IsEmpty() const override { return FSize == 0; }
    TRcObject* KeyOfValue(const TRcObject* aValue) const override;
    bool MapEquals(const IRcObjectMap* aOther) const override;
    // An equal key already present keeps its key object and gets the new value.
    void PutValue(TRcObject* aKey, TRcObject* aValue) override;
    void Remove(const TRcObject* aKey) override;
    int Size() const override { return FSize; }

    // Frees empty buckets and trims the others.
    void Pack();
    int Capacity() const { return static_cast<int>(FBuckets.size()); }
    // Only on an empty map (EOperationNotSupported otherwise); below 1 raises EArgumentOutOfRange.
    void SetCapacity(int aCapacity);

    // Write operations of a read-only map raise EReadOnlyError.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool aReadOnly) { FReadOnly = aReadOnly; }

    // Visits every entry, bucket by bucket; the map must not change meanwhile.
    template <class F>
    void ForEach(F&& aVisit) const
    {
        for (const auto& bucket : FBuckets)
            if (bucket)
                for (const auto& entry : bucket->Entries)
                    aVisit(entry.Key.Get(), entry.Value.Get());
    }

protected:
    ~TRcObjectHashMap() override;

private:
    int BucketIndex(const TRcObject* aKey) const;
    const TRcObjectHashEnter* Find(const TRcObject* aKey) const;
    void CheckWritable() const;

    std::vector<std::unique_ptr<TRcObjectBucket>> FBuckets;
    int FSize = 0;
    bool FReadOnly = false;
};
