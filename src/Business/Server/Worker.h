#pragma once

#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Platform/DateTime.h"

#include <cstdint>
#include <string>

// What a job does.
enum TAction : int32_t
{
    waPop3NoTranslate = 0, // POP3 receive without translation, for a date range
    waReceive = 1,
    waSend = 2,
    waSendOne = 3,    // never queued; a job that has it ends at once
    waReceiveSend = 4 // the periodic job
};

// The state of a job's last pass.
enum TRunState : int32_t
{
    wrsNew = 0,
    wrsWaitRun = 1,  // due in this pass
    wrsNoToTime = 2, // not due yet
    wrsRunOk = 3,
    wrsCancel = 4,
    wrsFail = 5
};

// "waReceive", "wrsRunOk", ...; the number for a value outside the enumeration.
std::string ActionToStr(TAction aAction);
std::string RunStateToStr(TRunState aState);

// Options of a job.
class IWorkerOpertion : public TRcObject
{
protected:
    ~IWorkerOpertion() override = default;
};

class IPop3NoTranslateWorkerOpertion : public IWorkerOpertion
{
public:
    virtual TDateTime BeginDate() const = 0;
    virtual TDateTime EndDate() const = 0;

protected:
    ~IPop3NoTranslateWorkerOpertion() override = default;
};

// The date range of a POP3 receive without translation; both dates are cut to whole days.
class TRcPop3NoTranslateOpertionImpl : public IPop3NoTranslateWorkerOpertion
{
public:
    TRcPop3NoTranslateOpertionImpl(TDateTime aBeginDate, TDateTime aEndDate);
    TDateTime BeginDate() const override { return FBeginDate; }
    TDateTime EndDate() const override { return FEndDate; }

protected:
    ~TRcPop3NoTranslateOpertionImpl() override = default;

private:
    TDateTime FBeginDate;
    TDateTime FEndDate;
};

// The whole day of a date-time (the time of day dropped).
TDateTime DateOf(TDateTime aValue);
// The range that stands for "all dates": the first and the last representable day.
TDateTime AllDatesBegin();
TDateTime AllDatesEnd();

// One job of the scheduler. The id, action, path, interval and options never change; the due time
// and the state are written by the scheduler (under its lock while the job is queued).
class TRcWorker : public TRcObject
{
public:
    TRcWorker(int aId, TAction aAction, TRcResPath* aResPath, int aInterval, TDateTime aAtTime,
              IWorkerOpertion* aOpertion = nullptr);

    int Id() const { return FId; }
    TAction Action() const { return FAction; }
    // Borrowed: the account path.
    TRcResPath* ResPath() const { return FResPath.Get(); }
    // Minutes between runs; 0 for a one-shot job.
    int Interval() const { return FInterval; }
    bool IsPeriodic() const { return FInterval > 0; }
    TDateTime AtTime() const { return FAtTime; }
    void SetAtTime(TDateTime aValue) { FAtTime = aValue; }
    TRunState RunState() const { return FRunState; }
    void SetRunState(TRunState aValue) { FRunState = aValue; }
    // Borrowed; nil when the job has none.
    IWorkerOpertion* Opertion() const { return FOpertion.Get(); }

    // "Work{ ID: 1; 动作: waReceive, 间隔: 0, 执行时间: 1899-12-30 00:00:00, 执行状态: wrsNew, 资源路径:
    // \Account:..., 选项:  }"
    std::string ToString() const override;

protected:
    ~TRcWorker() override = default;

private:
    int FId;
    TAction FAction;
    TRcPtr<TRcResPath> FResPath;
    int FInterval;
    TDateTime FAtTime;
    TRunState FRunState = wrsNew;
    TRcPtr<IWorkerOpertion> FOpertion;
};

using TRcWorkerList = TRcList<TRcWorker>;

// Logs a list of jobs at debug level, one line "Wrok[i]" per job.
void LogWorkerList(const std::string& aCaption, const TRcWorkerList& aList);
