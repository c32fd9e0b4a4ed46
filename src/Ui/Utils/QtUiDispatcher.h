#pragma once

#include "Core/UiDispatcher.h"

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <mutex>
#include <unordered_map>

// The client's dispatcher: every post is a queued Qt event to an object of the UI thread, one event
// type per message meaning (closures have their own). A message to a receiver that was forgotten in
// the meantime is dropped on delivery.
class TQtUiDispatcher : public QObject, public IUiDispatcher
{
public:
    TQtUiDispatcher();
    ~TQtUiDispatcher() override;

    void Post(std::function<void()> aProc) override;
    void PostMessage(IUiMessageReceiver* aReceiver, TUiMessage aMessage, std::intptr_t aWParam = 0,
                     std::intptr_t aLParam = 0) override;
    void Forget(IUiMessageReceiver* aReceiver) override;

    // The event type that carries the message (registered once per meaning).
    static QEvent::Type EventType(TUiMessage aMessage);
    static QEvent::Type ClosureEventType();

protected:
    bool event(QEvent* aEvent) override;

private:
    std::mutex FLock;
    std::uint64_t FNextId = 0;
    std::unordered_map<std::uint64_t, IUiMessageReceiver*> FPending;
};
