#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

// The messages windows post to themselves or each other, one meaning each (the original message
// numbers collide: $401 means three things, and 1025 is also WM_FORMSHOW).
enum class TUiMessage : int
{
    ShowPrevInstance,            // a second start asks the running client to show its main window
    SendReceiveSync,             // the progress window replays the engine's queued callbacks
    AccountTestStart,            // the account test window starts its test
    PrintDocumentComplete,       // the print form's page has loaded
    FormHook,                    // $465
    DelayRunable,                // $466: run the form's delayed runables
    FormShow,                    // WM_FORMSHOW: fill and show
    FormRestore,                 // WM_FORMRESTORE: normal state, show, bring to front
    NotReadedNewMailListChanged, // WM_NOTREADEDNEWMAILLISTCHANGED
};

const char* UiMessageName(TUiMessage aMessage);

// Whatever receives posted messages (a window). It must call IUiDispatcher::Forget before it goes.
class IUiMessageReceiver
{
public:
    virtual void UiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam) = 0;

protected:
    ~IUiMessageReceiver() = default;
};

// Hands work to the UI thread. Every operation may be called from any thread; what is posted runs on
// the UI thread in posting order.
class IUiDispatcher
{
public:
    virtual ~IUiDispatcher() = default;
    virtual void Post(std::function<void()> aProc) = 0;
    virtual void PostMessage(IUiMessageReceiver* aReceiver, TUiMessage aMessage, std::intptr_t aWParam = 0,
                             std::intptr_t aLParam = 0) = 0;
    // Drops the messages still waiting for the receiver.
    virtual void Forget(IUiMessageReceiver* aReceiver) = 0;
};

// The dispatcher of the process (nil until the UI sets one).
IUiDispatcher* UiDispatcher();
void SetUiDispatcher(IUiDispatcher* aDispatcher);

// A plain queue for code tested without an event loop: Drain runs what waits, on the calling thread.
class TQueueUiDispatcher : public IUiDispatcher
{
public:
    void Post(std::function<void()> aProc) override;
    void PostMessage(IUiMessageReceiver* aReceiver, TUiMessage aMessage, std::intptr_t aWParam = 0,
                     std::intptr_t aLParam = 0) override;
    void Forget(IUiMessageReceiver* aReceiver) override;
    // Runs until the queue is empty (also what the run posts); returns how many ran.
    int Drain();
    int Pending() const;

private:
    struct TEntry
    {
        IUiMessageReceiver* Receiver; // nil for a closure
        TUiMessage Message;
        std::intptr_t WParam, LParam;
        std::function<void()> Proc;
    };
    mutable std::mutex FLock;
    std::deque<TEntry> FQueue;
};
