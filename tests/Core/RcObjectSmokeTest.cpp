/*
 * Counts destructor runs to check that an object autoreleased inside DoProc is destroyed exactly
 * once by the time the call returns.
 */
#include "Core/RcObject.h"

#include <gtest/gtest.h>

namespace {
class TCounted : public TRcObject
{
public:
    explicit TCounted(int* aDestroyed) : FDestroyed(aDestroyed) {}
    ~TCounted() override { ++*FDestroyed; }
    int* FDestroyed;
};
} // namespace

TEST(RcObjectSmoke, PoolReleasesAutoreleasedObject)
{
    int destroyed = 0;
    TRetainCountObjectAutoReleasePool::DoProc([&] { CreateAndAutoRelease<TCounted>(&destroyed); });
    EXPECT_EQ(destroyed, 1);
}
