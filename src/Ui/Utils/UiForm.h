#pragma once

#include "Core/RcObject.h"
#include "Core/Runable.h"
#include "Core/UiDispatcher.h"

#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// A runable around a procedure of up to three parameters (the count chooses which one runs).
template <class T1 = int, class T2 = int, class T3 = int>
class TRcBlockDelayRunable : public TRcObject, public IRunable
{
public:
    explicit TRcBlockDelayRunable(std::function<void()> aProc) : FParamCount(0), FProc(std::move(aProc)) {}
    TRcBlockDelayRunable(std::function<void(T1)> aProc, T1 a1)
        : FParamCount(1), FParam1(a1), FProc1(std::move(aProc))
    {
    }
    TRcBlockDelayRunable(std::function<void(T1, T2)> aProc, T1 a1, T2 a2)
        : FParamCount(2), FParam1(a1), FParam2(a2), FProc2(std::move(aProc))
    {
    }
    TRcBlockDelayRunable(std::function<void(T1, T2, T3)> aProc, T1 a1, T2 a2, T3 a3)
        : FParamCount(3), FParam1(a1), FParam2(a2), FParam3(a3), FProc3(std::move(aProc))
    {
    }

    void Run() override
    {
        switch (FParamCount) {
        case 0:
            FProc();
            break;
        case 1:
            FProc1(FParam1);
            break;
        case 2:
            FProc2(FParam1, FParam2);
            break;
        case 3:
            FProc3(FParam1, FParam2, FParam3);
            break;
        default:
            throw EQuendleError("Assertion failure (uUi.Form.BlockDelayRunable)");
        }
    }

private:
    int FParamCount;
    T1 FParam1{};
    T2 FParam2{};
    T3 FParam3{};
    std::function<void()> FProc;
    std::function<void(T1)> FProc1;
    std::function<void(T1, T2)> FProc2;
    std::function<void(T1, T2, T3)> FProc3;
};

// The form base of every window: work handed to the UI thread. Delayed runables are appended from
// any thread under a lock and drained on the UI thread by one posted message; the drain takes the
// list out under the lock and runs it outside. A runable that raises is dropped, the ones after it
// go back to the front (a new drain is posted for them) and the error reaches the caller.
class TUiForm : public QWidget, public IUiMessageReceiver
{
public:
    explicit TUiForm(QWidget* aParent = nullptr, Qt::WindowFlags aFlags = {});
    ~TUiForm() override;

    // Any thread. A reference-counted runable is retained until it has run or been dropped.
    void AppendDelayRunable(IRunable* aRunable);
    void AppendDelayBlock(std::function<void()> aBlock);
    // Posts a message to this form through the dispatcher.
    void PostUiMessage(TUiMessage aMessage, std::intptr_t aWParam = 0, std::intptr_t aLParam = 0);

    void UiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam) override;
    // Runs the delayed runables now (the DelayRunable message does this).
    void DrainDelayRunables();
    int DelayRunableCount() const;

protected:
    virtual void DoUiFormHook() {}
    // Every other message (FormShow, FormRestore, the windows' own).
    virtual void OnUiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam);

private:
    struct TEntry
    {
        IRunable* Runable;
        TRcObject* Rc; // retained; nil when the runable is not reference counted
    };
    static void Drop(TEntry& aEntry) noexcept;

    mutable std::mutex FDelayLock;
    std::deque<TEntry> FDelayRunableList;
};
