/*
 * Checks the life cycle of singletons built and released through TSingletonManager: no instance
 * before the build, one afterwards, none after a release or after a constructor that throws. The
 * shared counter gAlive goes up and down with construction and destruction, so a destroyed object
 * can be told from a pointer that was merely cleared.
 */
#include "Core/Singleton.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

int gAlive = 0;

class TTestManager : public TSingletonOf<TTestManager>
{
public:
    TTestManager() { ++gAlive; }
    ~TTestManager() override { --gAlive; }
    static TTestManager* TestManager() { return Instance(); }
};

// Is not built in these tests, so its null Instance() shows that building TTestManager fills no
// slot but its own.
class TOtherManager : public TSingletonOf<TOtherManager>
{
};

class TFailingManager : public TSingletonOf<TFailingManager>
{
public:
    TFailingManager() { throw std::runtime_error("cannot start"); }
};

} // namespace

TEST(Singleton, LivesFromBuildToReleaseAndCanBeBuiltAgain)
{
    EXPECT_EQ(TTestManager::TestManager(), nullptr);
    TSingletonManager::BuildInstance<TTestManager>();
    TTestManager* first = TTestManager::TestManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(gAlive, 1);
    EXPECT_EQ(TOtherManager::Instance(), nullptr);

    try {
        TSingletonManager::BuildInstance<TTestManager>();
        ADD_FAILURE() << "second build did not raise";
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "单例实例已经创建！");
    }
    EXPECT_EQ(TTestManager::TestManager(), first);
    EXPECT_EQ(gAlive, 1);

    TSingletonManager::ReleaseInstance<TTestManager>();
    EXPECT_EQ(TTestManager::TestManager(), nullptr);
    EXPECT_EQ(gAlive, 0);
    // A release with nothing built must not raise, and the build after it must still work.
    TSingletonManager::ReleaseInstance<TTestManager>();

    TSingletonManager::BuildInstance<TTestManager>();
    EXPECT_NE(TTestManager::TestManager(), nullptr);
    TSingletonManager::ReleaseInstance<TTestManager>();
    EXPECT_EQ(gAlive, 0);
}

TEST(Singleton, AConstructorThatRaisesLeavesNoInstance)
{
    EXPECT_THROW(TSingletonManager::BuildInstance<TFailingManager>(), std::runtime_error);
    EXPECT_EQ(TFailingManager::Instance(), nullptr);
}

TEST(Singleton, TheBaseCannotBeBuiltOrReleased)
{
    EXPECT_THROW(TSingletonManager::BuildInstance<TSingleton>(), EAbstractError);
    EXPECT_THROW(TSingletonManager::ReleaseInstance<TSingleton>(), EAbstractError);
}
