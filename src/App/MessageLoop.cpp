#include "App/MessageLoop.h"

#include "Core/RcObject.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <optional>

int RunMessageLoop()
{
    std::optional<TRetainCountObjectAutoReleasePool> turn;
    turn.emplace();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&turn] {
        TAutoReleasePoolManager* pools = TAutoReleasePoolManager::Current();
        // Only the turn's own pool, when it is on top: a handler's pool still open means a nested loop.
        if (!turn || !pools || pools->PeekPool() != &*turn)
            return;
        turn->End();
        turn.reset();
        turn.emplace();
    });
    const int code = QCoreApplication::exec();
    QObject::disconnect(connection);
    turn->End();
    return code;
}
