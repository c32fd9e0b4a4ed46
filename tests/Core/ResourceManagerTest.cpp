/*
 * Checks the registry that holds one visitor factory per resource type, and the visitors the
 * manager's List makes through it. The factories here are lambdas returning a fixed id list or
 * nil. The manager is built before each test; afterwards the remaining factories are unregistered
 * before it is released.
 */
#include "Core/ResourceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The returned pointer owns the list, and the list keeps each id alive after the temporary pointer
// that made it is gone.
TRcPtr<TRcResIdList> Ids(const std::vector<std::string>& aIds)
{
    auto list = MakeRc<TRcResIdList>();
    for (const std::string& id : aIds)
        list->Add(MakeRc<TRcResId>(rtLetter, id).Get());
    return list;
}

class ResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { TRcResourceManager::BuildInstance(); }
    void TearDown() override
    {
        // Clears what a test left registered, so that it cannot collide with the next test's
        // registration. The lookup comes first because unregistering a type without a factory
        // raises.
        for (int t = 0; t < ResTypeCount; ++t)
            if (GetResVisitorFactory(static_cast<TResType>(t)))
                UnRegisterResVisitorFactory(static_cast<TResType>(t));
        TRcResourceManager::ReleaseInstance();
    }
    TRetainCountObjectAutoReleasePool pool;
};

TEST_F(ResourceManagerTest, RegistryRules)
{
    EXPECT_THROW(RegisterResVisitorFactory(rtLetter, nullptr), EQuendleError);
    auto factory = MakeRc<TResVisitorFunctionFactory>([](TRcResPath*, IListOpertion*) { return Ids({"A"}); });
    RegisterResVisitorFactory(rtLetter, factory.Get());
    try {
        RegisterResVisitorFactory(rtLetter, factory.Get());
        ADD_FAILURE() << "a second factory for a type";
    } catch (const EQuendleError& e) {
        // The message carries the numeric value of the type, which is 9 for rtLetter.
        EXPECT_STREQ(e.what(), "资源类型(9) 的资源工厂已经注册了");
    }
    try {
        CheckResVisitorFactoriesUnregistered();
        ADD_FAILURE();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "资源类型(9) 的资源工厂没有被反注册了");
    }
    UnRegisterResVisitorFactory(rtLetter);
    EXPECT_THROW(UnRegisterResVisitorFactory(rtLetter), EQuendleError);
    EXPECT_NO_THROW(CheckResVisitorFactoriesUnregistered());
    EXPECT_FALSE(ResourceManager()->List(nullptr, rtLetter)) << "no factory: nil";
    EXPECT_FALSE(ResourceManager()->GetOne(nullptr, rtLetter));
}

TEST_F(ResourceManagerTest, VisitorsWalkTheirSnapshot)
{
    RegisterResVisitorFactory(rtLetter,
                              MakeRc<TResVisitorFunctionFactory>([](TRcResPath* aPath, IListOpertion*) {
                                  // Answers only for a nil path; for any other it returns no list,
                                  // which List must turn into a nil visitor.
                                  return aPath ? TRcPtr<TRcResIdList>() : Ids({"A", "B", "C"});
                              }).Get());
    TRcPtr<IResVisitor> visitor = ResourceManager()->List(nullptr, rtLetter);
    ASSERT_TRUE(visitor);
    EXPECT_EQ(visitor->Count(), 3);
    EXPECT_EQ(visitor->Current()->Id(), "A");
    EXPECT_TRUE(visitor->MoveTo(2));
    // Three ids allow positions 0 to 2, so -1 and 3 are the nearest refused values on either side.
    const struct
    {
        int index;
        bool moved;
    } moves[] = {{-1, false}, {3, false}, {1, true}};
    for (const auto& m : moves)
        EXPECT_EQ(visitor->MoveTo(m.index), m.moved) << m.index;
    EXPECT_EQ(visitor->Current()->Id(), "B") << "a refused move keeps the position";
    EXPECT_FALSE(visitor->IsCountChangeAble());

    std::vector<std::string> walked;
    ResourceManager()->List(nullptr, rtLetter, [&](TRcResId* aId) { walked.push_back(aId->Id()); });
    EXPECT_EQ(walked, (std::vector<std::string>{"A", "B", "C"}));
    // An empty callback must be skipped, since calling an empty std::function throws.
    ResourceManager()->List(nullptr, rtLetter, std::function<void(TRcResId*)>());
    auto path =
        TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease({MakeRc<TRcResId>(rtLetterFolder, "F").Get()}));
    EXPECT_FALSE(ResourceManager()->List(path.Get(), rtLetter)) << "a path the factory does not take";
    EXPECT_THROW(ResourceManager()->List(rtLetter, Ids({"X"}).Get()), EAbstractError);

    auto empty = MakeRc<TResVisitorBase>();
    EXPECT_EQ(empty->Count(), 0);
    EXPECT_EQ(empty->Current(), nullptr);
    EXPECT_FALSE(empty->MoveTo(0));
    // Takes over the three ids of the other visitor. Remove is given a new object, so it has to
    // find B by equality, which leaves two.
    empty->AddResidList(visitor.Get());
    empty->Remove(MakeRc<TRcResId>(rtLetter, "B").Get());
    EXPECT_EQ(empty->Count(), 2);
}

} // namespace
