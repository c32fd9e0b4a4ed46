/*
 * Keeps the process-wide dispatcher pointer and a mutex-guarded queue that stands in for a UI
 * event loop. Closures and receiver messages go into the same deque, so their relative order
 * survives until Drain takes them off the front and runs them. The lock covers the deque alone,
 * not the work that an entry does.
 */
#include "Core/UiDispatcher.h"

#include <algorithm>
#include <atomic>

namespace {

// Not owned: nothing here deletes it. The release store pairs with the acquire load, so a thread
// that sees the pointer also sees the object as it was built before the store.
std::atomic<IUiDispatcher*> Dispatcher{nullptr};

} // namespace

const char* UiMessageName(TUiMessage aMessage)
{
    switch (aMessage) {
    case TUiMessage::ShowPrevInstance:
        return "ShowPrevInstance";
    case TUiMessage::SendReceiveSync:
        return "SendReceiveSync";
    case TUiMessage::AccountTestStart:
        return "AccountTestStart";
    case TUiMessage::PrintDocumentComplete:
        return "PrintDocumentComplete";
    case TUiMessage::FormHook:
        return "FormHook";
    case TUiMessage::DelayRunable:
        return "DelayRunable";
    case TUiMessage::FormShow:
        return "FormShow";
    case TUiMessage::FormRestore:
        return "FormRestore";
    case TUiMessage::NotReadedNewMailListChanged:
        return "NotReadedNewMailListChanged";
    }
    return "";
}

IUiDispatcher* UiDispatcher()
{
    return Dispatcher.load(std::memory_order_acquire);
}

void SetUiDispatcher(IUiDispatcher* aDispatcher)
{
    Dispatcher.store(aDispatcher, std::memory_order_release);
}

void TQueueUiDispatcher::Post(std::function<void()> aProc)
{
    std::lock_guard lock(FLock);
    // The null receiver marks a closure; FormHook merely fills the field, as Drain reads Message
    // for receiver entries only.
    FQueue.push_back({nullptr, TUiMessage::FormHook, 0, 0, std::move(aProc)});
}

void TQueueUiDispatcher::PostMessage(IUiMessageReceiver* aReceiver, TUiMessage aMessage,
                                     std::intptr_t aWParam, std::intptr_t aLParam)
{
    // A null receiver in the queue would look like a closure to Drain.
    if (!aReceiver)
        return;
    std::lock_guard lock(FLock);
    FQueue.push_back({aReceiver, aMessage, aWParam, aLParam, nullptr});
}

void TQueueUiDispatcher::Forget(IUiMessageReceiver* aReceiver)
{
    std::lock_guard lock(FLock);
    FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(),
                                [aReceiver](const TEntry& aEntry) { return aEntry.Receiver == aReceiver; }),
                 FQueue.end());
}

int TQueueUiDispatcher::Drain()
{
    int count = 0;
    for (;;) {
        TEntry entry;
        {
            // The entry is moved out under the lock and run after its release. FLock is not
            // recursive, so an entry that posts or forgets would deadlock if it ran inside this
            // block.
            std::lock_guard lock(FLock);
            if (FQueue.empty())
                return count;
            entry = std::move(FQueue.front());
            FQueue.pop_front();
        }
        ++count;
        if (entry.Receiver)
            entry.Receiver->UiMessage(entry.Message, entry.WParam, entry.LParam);
        else if (entry.Proc)
            entry.Proc();
    }
}

int TQueueUiDispatcher::Pending() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FQueue.size());
}
