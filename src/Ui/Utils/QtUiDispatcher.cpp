/*
 * Carries work from any thread to the thread this object lives in by posting Qt events to itself.
 * Closures travel inside their event, but a message event holds only an id, and the receiver
 * pointer waits in a locked table under that id. Delivery takes the entry out before calling the
 * receiver, and Forget removes a receiver's entries, so an event whose id is gone does nothing.
 */
#include "Ui/Utils/QtUiDispatcher.h"

#include "Ui/Utils/UiGuard.h"

#include <QCoreApplication>

#include <array>

namespace {

// Counts on this enumerator being the last and on the values running from 0; a message added after
// it would index past the table of event types.
constexpr int MessageCount = static_cast<int>(TUiMessage::NotReadedNewMailListChanged) + 1;

class TClosureEvent : public QEvent
{
public:
    explicit TClosureEvent(std::function<void()> aProc)
        : QEvent(TQtUiDispatcher::ClosureEventType()), Proc(std::move(aProc))
    {
    }
    std::function<void()> Proc;
};

class TMessageEvent : public QEvent
{
public:
    TMessageEvent(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam, std::uint64_t aId)
        : QEvent(TQtUiDispatcher::EventType(aMessage)), Message(aMessage), WParam(aWParam), LParam(aLParam),
          Id(aId)
    {
    }
    TUiMessage Message;
    std::intptr_t WParam, LParam;
    std::uint64_t Id;
};

const std::array<QEvent::Type, MessageCount>& MessageTypes()
{
    static const std::array<QEvent::Type, MessageCount> types = [] {
        std::array<QEvent::Type, MessageCount> made{};
        for (QEvent::Type& type : made)
            type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return made;
    }();
    return types;
}

} // namespace

TQtUiDispatcher::TQtUiDispatcher()
{
    MessageTypes();
    ClosureEventType();
}

TQtUiDispatcher::~TQtUiDispatcher()
{
    if (UiDispatcher() == this)
        SetUiDispatcher(nullptr);
}

QEvent::Type TQtUiDispatcher::EventType(TUiMessage aMessage)
{
    return MessageTypes()[static_cast<std::size_t>(aMessage)];
}

QEvent::Type TQtUiDispatcher::ClosureEventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void TQtUiDispatcher::Post(std::function<void()> aProc)
{
    QCoreApplication::postEvent(this, new TClosureEvent(std::move(aProc)));
}

void TQtUiDispatcher::PostMessage(IUiMessageReceiver* aReceiver, TUiMessage aMessage, std::intptr_t aWParam,
                                  std::intptr_t aLParam)
{
    if (!aReceiver)
        return;
    std::uint64_t id;
    {
        // The entry must exist before the event is posted, or the receiving thread could handle
        // the event first, find no id and drop the message.
        std::lock_guard lock(FLock);
        id = ++FNextId;
        FPending.emplace(id, aReceiver);
    }
    QCoreApplication::postEvent(this, new TMessageEvent(aMessage, aWParam, aLParam, id));
}

void TQtUiDispatcher::Forget(IUiMessageReceiver* aReceiver)
{
    std::lock_guard lock(FLock);
    // One receiver may have several entries, such as ids 1 and 2 from two posts; both go.
    std::erase_if(FPending, [aReceiver](const auto& aEntry) { return aEntry.second == aReceiver; });
}

bool TQtUiDispatcher::event(QEvent* aEvent)
{
    if (aEvent->type() == ClosureEventType()) {
        auto* closure = static_cast<TClosureEvent*>(aEvent);
        GuardUiEntry("处理界面线程任务", [closure] { closure->Proc(); });
        return true;
    }
    if (aEvent->type() >= QEvent::User) {
        // Other code may register event types in this range too, so the cast decides and foreign
        // events go to QObject.
        auto* message = dynamic_cast<TMessageEvent*>(aEvent);
        if (!message)
            return QObject::event(aEvent);
        IUiMessageReceiver* receiver = nullptr;
        {
            // The lock ends before the receiver runs, because its handler may post or forget and
            // the mutex is not recursive.
            std::lock_guard lock(FLock);
            if (auto found = FPending.find(message->Id); found != FPending.end()) {
                receiver = found->second;
                FPending.erase(found);
            }
        }
        if (receiver)
            GuardUiEntry(UiMessageName(message->Message),
                         [&] { receiver->UiMessage(message->Message, message->WParam, message->LParam); });
        return true;
    }
    return QObject::event(aEvent);
}
