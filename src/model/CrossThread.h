#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <utility>

namespace tovrin {

// Runs fn on the thread of context: at once when that is the calling thread, else queued there
// behind everything posted before it from this thread. Dropped if context is destroyed first.
template<typename Function> void onThreadOf(QObject *context, Function &&fn)
{
    QMetaObject::invokeMethod(context, std::forward<Function>(fn), Qt::AutoConnection);
}

// Runs fn on the thread of context and returns once it has run. Only for setting up and tearing
// down, never on a path that input takes: the calling thread waits for the other one.
template<typename Function> void onThreadOfAndWait(QObject *context, Function &&fn)
{
    if (context->thread() == QThread::currentThread())
        std::forward<Function>(fn)();
    else
        QMetaObject::invokeMethod(context, std::forward<Function>(fn), Qt::BlockingQueuedConnection);
}

// Runs work() on Qt's thread pool and then apply(result) on the application's thread, for work
// that must take neither the window's thread nor the input path's (decoding a picture). The result
// goes through the application object, which outlives every front: apply must check that what it
// changes is still there.
template<typename Work, typename Apply> void offThread(Work work, Apply apply)
{
    QThreadPool::globalInstance()->start([work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [apply = std::move(apply), result = std::move(result)]() mutable { apply(std::move(result)); },
            Qt::QueuedConnection);
    });
}

// Each time source emits changed, reads the value on the source's thread and hands it to apply
// on the thread of front; values arrive in the order they were read. The connection is the
// caller's to drop before front goes.
template<typename Source, typename Sender, typename Read, typename Apply>
QMetaObject::Connection mirror(Source *source, void (Sender::*changed)(), Read read, QObject *front, Apply apply)
{
    return QObject::connect(
        source, changed, source,
        [source, read, front, apply] { onThreadOf(front, [value = read(*source), apply] { apply(value); }); },
        Qt::DirectConnection);
}

// An apply for mirror(): keeps the copy in member and emits front's changed, only on a change.
template<typename Value, typename Front, typename Signal> auto storeIn(Front *front, Value *member, Signal changed)
{
    return [front, member, changed](const Value &value) {
        if (*member == value)
            return;
        *member = value;
        Q_EMIT(front->*changed)();
    };
}

} // namespace tovrin
