#pragma once

#include "Core/RcObject.h"

#include <atomic>
#include <string>
#include <vector>

namespace rctest {

// Records its name in a shared log when it is destroyed, so tests can check who went and in which
// order.
class TTracked : public TRcObject
{
public:
    TTracked(std::string aName, std::vector<std::string>* aLog) : FName(std::move(aName)), FLog(aLog) {}
    const std::string& Name() const { return FName; }

protected:
    ~TTracked() override
    {
        if (FLog)
            FLog->push_back(FName);
    }

private:
    std::string FName;
    std::vector<std::string>* FLog;
};

// A key with a chosen hash code that equals another key of the same text: two keys may share a
// hash code without being equal.
class TKey : public TTracked
{
public:
    TKey(int32_t aHash, std::string aText, std::vector<std::string>* aLog = nullptr)
        : TTracked(aText, aLog), FHash(aHash)
    {
    }
    int32_t HashCode() const override { return FHash; }
    bool Equals(const TRcObject* aOther) const override
    {
        auto* other = dynamic_cast<const TKey*>(aOther);
        return other && other->Name() == Name();
    }

private:
    int32_t FHash;
};

// Counts live instances across threads.
class TCounted : public TRcObject
{
public:
    explicit TCounted(std::atomic<int>* aAlive) : FAlive(aAlive) { ++*FAlive; }

protected:
    ~TCounted() override { --*FAlive; }

private:
    std::atomic<int>* FAlive;
};

} // namespace rctest
