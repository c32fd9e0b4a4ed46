/*
 * Holds the data side of the scheduler's jobs: date-range options cut to whole days, the job
 * record itself, and the texts that show jobs in the log. ToString builds a job's line from the
 * enumeration names, its due time and its path, and LogWorkerList writes one such line per job.
 * Nothing here runs a job or changes its state.
 */
#include "Business/Server/Worker.h"

#include "Core/Log.h"

#include <fmt/format.h>

#include <cmath>

std::string ActionToStr(TAction aAction)
{
    switch (aAction) {
    case waPop3NoTranslate:
        return "waPop3NoTranslate";
    case waReceive:
        return "waReceive";
    case waSend:
        return "waSend";
    case waSendOne:
        return "waSendOne";
    case waReceiveSend:
        return "waReceiveSend";
    }
    return std::to_string(static_cast<int32_t>(aAction));
}

std::string RunStateToStr(TRunState aState)
{
    switch (aState) {
    case wrsNew:
        return "wrsNew";
    case wrsWaitRun:
        return "wrsWaitRun";
    case wrsNoToTime:
        return "wrsNoToTime";
    case wrsRunOk:
        return "wrsRunOk";
    case wrsCancel:
        return "wrsCancel";
    case wrsFail:
        return "wrsFail";
    }
    return std::to_string(static_cast<int32_t>(aState));
}

// Cuts toward zero: 2.75 becomes 2 and -1.25 becomes -1, where rounding down would give -2, a
// different day.
TDateTime DateOf(TDateTime aValue)
{
    // The stored form keeps the time of day as the fraction's magnitude also before 1899-12-30.
    return std::trunc(aValue);
}

TDateTime AllDatesBegin()
{
    return EncodeDate(1, 1, 1);
}

TDateTime AllDatesEnd()
{
    return EncodeDate(9999, 12, 31);
}

TRcPop3NoTranslateOpertionImpl::TRcPop3NoTranslateOpertionImpl(TDateTime aBeginDate, TDateTime aEndDate)
    : FBeginDate(DateOf(aBeginDate)), FEndDate(DateOf(aEndDate))
{
}

TRcWorker::TRcWorker(int aId, TAction aAction, TRcResPath* aResPath, int aInterval, TDateTime aAtTime,
                     IWorkerOpertion* aOpertion)
    : FId(aId), FAction(aAction), FResPath(aResPath), FInterval(aInterval), FAtTime(aAtTime),
      FOpertion(aOpertion)
{
}

std::string TRcWorker::ToString() const
{
    std::string atTime;
    try {
        // A due time that FormatDateTime refuses with an exception is shown as its raw number, so
        // logging a job does not fail on it.
        atTime = FormatDateTime(FAtTime);
    } catch (const std::exception&) {
        atTime = fmt::format("{}", FAtTime);
    }
    return fmt::format(
        "Work{{ ID: {}; 动作: {}, 间隔: {}, 执行时间: {}, 执行状态: {}, 资源路径: {}, 选项: {} }}", FId,
        ActionToStr(FAction), FInterval, atTime, RunStateToStr(FRunState),
        FResPath ? FResPath->ToString() : std::string(), FOpertion ? "有" : "");
}

void LogWorkerList(const std::string& aCaption, const TRcWorkerList& aList)
{
    // Leaves before any job text is built, since ToString formats a date and a path for each
    // entry.
    if (!TLog::Enabled(lolDebug))
        return;
    TLog::O(lolDebug, aCaption);
    for (int i = 0; i < aList.Count(); ++i) {
        const TRcWorker* worker = aList.GetItem(i);
        TLog::OValue(lolDebug, fmt::format("Wrok[{}]", i), worker ? worker->ToString() : std::string("nil"));
    }
}
