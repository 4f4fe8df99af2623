#pragma once

#include <QList>
#include <QObject>

#include <utility>

namespace tovrin {

// Stores value into field and emits signal on owner, only when the value really changes.
template<typename Owner, typename T, typename U>
void assignAndNotify(Owner *owner, T &field, U &&value, void (Owner::*signal)())
{
    if (field == value)
        return;
    field = std::forward<U>(value);
    Q_EMIT(owner->*signal)();
}

} // namespace tovrin

namespace tovrin {

// The connections a view's state keeps to the model, dropped together when the model changes.
class ModelWatch
{
public:
    ~ModelWatch() { clear(); }
    template<typename Sender, typename Signal, typename Functor>
    void watch(const Sender *sender, Signal signal, const QObject *context, Functor functor)
    {
        m_connections.append(QObject::connect(sender, signal, context, std::move(functor)));
    }
    void clear()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        m_connections.clear();
    }

private:
    QList<QMetaObject::Connection> m_connections;
};

} // namespace tovrin
