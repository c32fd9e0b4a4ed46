/*
 * Queues work from any thread and runs it when a posted message reaches the form. Appending puts
 * an entry into the list under FDelayLock and posts DelayRunable; UiMessage answers that message
 * by draining the list. A reference-counted runable carries one retain from the append until Drop,
 * so code that takes an entry out must drop it or put it back.
 */
#include "Ui/Utils/UiForm.h"

#include "Core/Log.h"
#include "Ui/Utils/UiGuard.h"

TUiForm::TUiForm(QWidget* aParent, Qt::WindowFlags aFlags) : QWidget(aParent, aFlags) {}

TUiForm::~TUiForm()
{
    if (IUiDispatcher* dispatcher = UiDispatcher())
        dispatcher->Forget(this);
    GuardUiEntry("关闭窗体时运行延迟任务", [this] { DrainDelayRunables(); });
    std::lock_guard lock(FDelayLock);
    for (TEntry& entry : FDelayRunableList)
        Drop(entry);
    FDelayRunableList.clear();
}

void TUiForm::Drop(TEntry& aEntry) noexcept
{
    TRcObject* rc = aEntry.Rc;
    // Cleared before the release, so dropping the same entry again releases nothing.
    aEntry.Rc = nullptr;
    try {
        if (rc)
            rc->Release();
    } catch (...) {
        TLog::Caught(lolError, "releasing a form's entry");
    }
}

void TUiForm::AppendDelayRunable(IRunable* aRunable)
{
    if (!aRunable)
        return;
    // The retain comes before the entry is in the list; once there, a drain on the UI thread may
    // run and release it at once.
    TRcObject* rc = dynamic_cast<TRcObject*>(aRunable);
    if (rc)
        rc->Retain();
    {
        std::lock_guard lock(FDelayLock);
        FDelayRunableList.push_back({aRunable, rc});
    }
    PostUiMessage(TUiMessage::DelayRunable);
}

void TUiForm::AppendDelayBlock(std::function<void()> aBlock)
{
    // The local pointer gives up the creator's reference on return; the retain taken by
    // AppendDelayRunable keeps the block alive in the queue.
    TRcPtr<TRcBlockDelayRunable<>> runable =
        TRcPtr<TRcBlockDelayRunable<>>::Adopt(new TRcBlockDelayRunable<>(std::move(aBlock)));
    AppendDelayRunable(runable.Get());
}

void TUiForm::PostUiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam)
{
    if (IUiDispatcher* dispatcher = UiDispatcher())
        dispatcher->PostMessage(this, aMessage, aWParam, aLParam);
}

int TUiForm::DelayRunableCount() const
{
    std::lock_guard lock(FDelayLock);
    return static_cast<int>(FDelayRunableList.size());
}

void TUiForm::DrainDelayRunables()
{
    std::deque<TEntry> local;
    {
        std::lock_guard lock(FDelayLock);
        if (FDelayRunableList.empty())
            return;
        // Running from a local list lets a runable append more work without deadlock; that work
        // waits in the member list for its own message.
        local.swap(FDelayRunableList);
    }
    while (!local.empty()) {
        TEntry entry = local.front();
        local.pop_front();
        try {
            entry.Runable->Run();
        } catch (...) {
            Drop(entry);
            if (!local.empty()) {
                {
                    std::lock_guard lock(FDelayLock);
                    // With A, B and C queued and B failing, A has run, B is dropped and C goes
                    // ahead of anything appended meanwhile.
                    FDelayRunableList.insert(FDelayRunableList.begin(), local.begin(), local.end());
                }
                PostUiMessage(TUiMessage::DelayRunable);
            }
            throw;
        }
        Drop(entry);
    }
}

void TUiForm::UiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam)
{
    switch (aMessage) {
    case TUiMessage::DelayRunable:
        DrainDelayRunables();
        break;
    case TUiMessage::FormHook:
        DoUiFormHook();
        break;
    default:
        OnUiMessage(aMessage, aWParam, aLParam);
        break;
    }
}

void TUiForm::OnUiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam)
{
    (void)aWParam;
    (void)aLParam;
    if (aMessage == TUiMessage::FormRestore || aMessage == TUiMessage::ShowPrevInstance) {
        // Only the minimized bit is cleared, so a maximized window comes back maximized.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    }
}
