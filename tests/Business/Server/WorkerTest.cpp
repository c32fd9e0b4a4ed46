/*
 * Compares the texts a worker gives for its action, its run state and itself with fixed strings,
 * and checks that a date range keeps only whole days. The workers are built directly and not run.
 */
#include "Business/Server/Worker.h"

#include "Business/Server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace servertest;

namespace {

TEST(WorkerTest, NamesOfActionsAndStates)
{
    // The text of each action is its enumerator's own spelling, so renaming an enumerator also
    // means changing its text and this table.
    const std::vector<std::pair<TAction, const char*>> actions = {{waPop3NoTranslate, "waPop3NoTranslate"},
                                                                  {waReceive, "waReceive"},
                                                                  {waSend, "waSend"},
                                                                  {waSendOne, "waSendOne"},
                                                                  {waReceiveSend, "waReceiveSend"}};
    for (const auto& [action, name] : actions)
        EXPECT_EQ(ActionToStr(action), name);
    const std::vector<std::pair<TRunState, const char*>> states = {
        {wrsNew, "wrsNew"},     {wrsWaitRun, "wrsWaitRun"}, {wrsNoToTime, "wrsNoToTime"},
        {wrsRunOk, "wrsRunOk"}, {wrsCancel, "wrsCancel"},   {wrsFail, "wrsFail"}};
    for (const auto& [state, name] : states)
        EXPECT_EQ(RunStateToStr(state), name);
}

TEST(WorkerTest, ToStringForms)
{
    TRcPtr<TRcResPath> account = AccountPath("ABC");
    // Start time 0.0 is day zero of the date-time count, printed as 1899-12-30 00:00:00. No
    // options object is passed, so nothing stands after the options label.
    TRcPtr<TRcWorker> oneShot = MakeRc<TRcWorker>(1, waReceive, account.Get(), 0, 0.0);
    EXPECT_EQ(oneShot->ToString(),
              "Work{ ID: 1; 动作: waReceive, 间隔: 0, 执行时间: 1899-12-30 00:00:00, 执行状态: wrsNew, "
              "资源路径: " +
                  account->ToString() + ", 选项:  }");

    TRcPtr<TRcPop3NoTranslateOpertionImpl> range = MakeRc<TRcPop3NoTranslateOpertionImpl>(
        EncodeDateTime({2026, 3, 1, 10, 30, 0, 0}), EncodeDate(2026, 3, 10));
    // The 900 milliseconds are dropped and not rounded: 09:05:59.900 prints as 09:05:59. The range
    // passed as the last argument shows only as "有".
    TRcPtr<TRcWorker> periodic = MakeRc<TRcWorker>(12, waReceiveSend, account.Get(), 5,
                                                   EncodeDateTime({2026, 3, 14, 9, 5, 59, 900}), range.Get());
    periodic->SetRunState(wrsFail);
    EXPECT_EQ(periodic->ToString(),
              "Work{ ID: 12; 动作: waReceiveSend, 间隔: 5, 执行时间: 2026-03-14 09:05:59, 执行状态: wrsFail, "
              "资源路径: " +
                  account->ToString() + ", 选项: 有 }");
}

TEST(WorkerTest, DateRangeIsCutToWholeDays)
{
    // Both ends are cut down, not rounded. One millisecond before midnight on March 1 stays March
    // 1, and one second into March 10 becomes the start of March 10.
    TRcPtr<TRcPop3NoTranslateOpertionImpl> range = MakeRc<TRcPop3NoTranslateOpertionImpl>(
        EncodeDateTime({2026, 3, 1, 23, 59, 59, 999}), EncodeDateTime({2026, 3, 10, 0, 0, 1, 0}));
    EXPECT_EQ(range->BeginDate(), EncodeDate(2026, 3, 1));
    EXPECT_EQ(range->EndDate(), EncodeDate(2026, 3, 10));
    // The open range runs from the first day of year 1 to the last day of year 9999, both at
    // midnight.
    EXPECT_EQ(FormatDateTime(AllDatesBegin()), "0001-01-01 00:00:00");
    EXPECT_EQ(FormatDateTime(AllDatesEnd()), "9999-12-31 00:00:00");
}

} // namespace
