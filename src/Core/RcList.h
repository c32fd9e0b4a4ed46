#pragma once

#include "Core/RcObject.h"
#include "Platform/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

// An ordered list of reference-counted objects that owns one reference to every item it holds:
// an item put in is retained, an item dropped is released, an extracted item passes its reference
// to the caller. Nil entries are allowed (a larger Count appends them).
//
// Look-ups (IndexOf, Remove, Extract) match an item whose HashCode is equal AND whose Equals agrees,
// so two different ids that happen to share a hash code are never confused.
//
// Not locked: one thread at a time, or under the owner's lock. Do not change the list while a
// range-for walks it.
template <class T>
class TRcList : public TRcObject
{
public:
    using TItem = T*;
    // <0, 0, >0 like a three-way compare.
    using TComparer = std::function<int(const T* aLeft, const T* aRight)>;
    using const_iterator = typename std::vector<T*>::const_iterator;

    TRcList() = default;

    int Count() const { return static_cast<int>(FList.size()); }
    // A smaller count releases the items beyond it; a larger one appends nil entries.
    void SetCount(int aCount)
    {
        if (aCount < 0)
            throw EArgumentOutOfRange();
        if (aCount >= Count()) {
            FList.resize(static_cast<std::size_t>(aCount), nullptr);
            return;
        }
        std::vector<T*> dropped(FList.begin() + aCount, FList.end());
        FList.resize(static_cast<std::size_t>(aCount));
        ReleaseAll(dropped);
    }
    bool IsEmpty() const { return FList.empty(); }

    // Returns the index of the new item.
    int Add(T* aItem)
    {
        RoomForOne();
        FList.push_back(::Retain(aItem));
        return Count() - 1;
    }

    void Insert(int aIndex, T* aItem)
    {
        if (aIndex < 0 || aIndex > Count())
            throw EArgumentOutOfRange();
        RoomForOne();
        FList.insert(FList.begin() + aIndex, ::Retain(aItem));
    }

    // Appends every item of another list in order; nil does nothing. Adding a list to itself
    // doubles it.
    void AddList(const TRcList* aList)
    {
        if (!aList)
            return;
        const int n = aList->Count();
        FList.reserve(FList.size() + static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            FList.push_back(::Retain(aList->FList[static_cast<std::size_t>(i)]));
    }

    // First item equal to aItem (equal hash code, then Equals); -1 when none. Nil finds a nil entry.
    int IndexOf(const T* aItem) const
    {
        if (!aItem) {
            for (std::size_t i = 0; i < FList.size(); ++i)
                if (!FList[i])
                    return static_cast<int>(i);
            return -1;
        }
        const TRcObject* wanted = aItem;
        const int32_t hash = wanted->HashCode();
        for (std::size_t i = 0; i < FList.size(); ++i) {
            const TRcObject* stored = FList[i];
            if (stored && stored->HashCode() == hash && wanted->Equals(stored))
                return static_cast<int>(i);
        }
        return -1;
    }

    bool Contains(const T* aItem) const { return IndexOf(aItem) >= 0; }

    // Removes and releases the first equal item; its index, or -1.
    int Remove(const T* aItem)
    {
        const int index = IndexOf(aItem);
        if (index >= 0)
            Delete(index);
        return index;
    }

    // Removes the first equal item without releasing it and returns the stored object: the caller
    // now owns the list's reference. Nil when none.
    TRcPtr<T> Extract(const T* aItem)
    {
        const int index = IndexOf(aItem);
        if (index < 0)
            return nullptr;
        T* stored = FList[static_cast<std::size_t>(index)];
        FList.erase(FList.begin() + index);
        return TRcPtr<T>::Adopt(stored);
    }

    void Delete(int aIndex)
    {
        CheckIndex(aIndex);
        T* stored = FList[static_cast<std::size_t>(aIndex)];
        FList.erase(FList.begin() + aIndex);
        ReleaseOne(stored);
    }

    void Clear()
    {
        std::vector<T*> dropped;
        dropped.swap(FList);
        ReleaseAll(dropped);
    }

    T* First() const
    {
        if (FList.empty())
            throw EArgumentOutOfRange();
        return FList.front();
    }

    T* Last() const
    {
        if (FList.empty())
            throw EArgumentOutOfRange();
        return FList.back();
    }

    // Borrowed: no retain.
    T* GetItem(int aIndex) const
    {
        CheckIndex(aIndex);
        return FList[static_cast<std::size_t>(aIndex)];
    }
    T* operator[](int aIndex) const { return GetItem(aIndex); }

    // Retains the new item before releasing the old one, so writing an item back to its own slot
    // keeps it alive.
    void SetItem(int aIndex, T* aItem)
    {
        CheckIndex(aIndex);
        T*& slot = FList[static_cast<std::size_t>(aIndex)];
        T* old = slot;
        slot = ::Retain(aItem);
        ReleaseOne(old);
    }

    // Ascending signed hash code; nil entries first. Equal hash codes keep no defined order.
    void Sort()
    {
        std::sort(FList.begin(), FList.end(), [](const T* a, const T* b) {
            if (!a || !b)
                return !a && b;
            return static_cast<const TRcObject*>(a)->HashCode() < static_cast<const TRcObject*>(b)->HashCode();
        });
    }

    void Sort(const TComparer& aComparer)
    {
        std::sort(FList.begin(), FList.end(), [&](const T* a, const T* b) { return aComparer(a, b) < 0; });
    }

    const_iterator begin() const { return FList.begin(); }
    const_iterator end() const { return FList.end(); }

protected:
    ~TRcList() override { Clear(); }

private:
    // Room is made before the retain, so a failed allocation leaks nothing; growth stays geometric.
    void RoomForOne()
    {
        if (FList.size() == FList.capacity())
            FList.reserve(FList.empty() ? 8 : FList.size() * 2);
    }

    void CheckIndex(int aIndex) const
    {
        if (aIndex < 0 || aIndex >= Count())
            throw EArgumentOutOfRange();
    }

    static void ReleaseOne(T* aItem)
    {
        if (aItem)
            static_cast<TRcObject*>(aItem)->Release();
    }

    // In list order. The list no longer refers to them, so destructors that look at it see a
    // consistent list.
    static void ReleaseAll(std::vector<T*>& aItems)
    {
        for (T* item : aItems)
            ReleaseOne(item);
    }

    std::vector<T*> FList;
};
