// The message loop ends a pool at the end of each turn.
#include "App/MessageLoop.h"
#include "Core/RcObject.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TCounted : public TRcObject
{
public:
    explicit TCounted(int& aAlive) : FAlive(aAlive) { ++FAlive; }

protected:
    ~TCounted() override { --FAlive; }

private:
    int& FAlive;
};

TEST(MessageLoopTest, WhatOneTurnAutoreleasedIsGoneBeforeTheNextTurn)
{
    int argc = 1;
    char name[] = "MessageLoopTest";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int alive = 0;
    std::vector<int> seen;
    QTimer::singleShot(0, [&] {
        (new TCounted(alive))->AutoRelease();
        (new TCounted(alive))->AutoRelease();
        seen.push_back(alive);
    });
    // A later timer: the loop waits in between, so the first turn has ended.
    QTimer::singleShot(50, [&] {
        seen.push_back(alive);
        (new TCounted(alive))->AutoRelease();
        QCoreApplication::exit(3);
    });
    EXPECT_EQ(RunMessageLoop(), 3);
    seen.push_back(alive);
    EXPECT_EQ(seen, (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(TAutoReleasePoolManager::Current(), nullptr);
}

} // namespace
