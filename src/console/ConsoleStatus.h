#pragma once

#include <QMetaType>
#include <QString>

namespace tovrin {

// The console session's state as the user sees it; a failure carries its Chinese explanation.
class ConsoleStatus
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(bool connected READ isConnected)
    Q_PROPERTY(bool unreachable READ isUnreachable)

public:
    enum class Kind : quint8 { unreachable, idle, connecting, connected };
    Q_ENUM(Kind)

    ConsoleStatus() = default;
    static ConsoleStatus unreachable(QString message) { return ConsoleStatus(Kind::unreachable, std::move(message)); }
    static ConsoleStatus idle() { return ConsoleStatus(Kind::idle, {}); }
    static ConsoleStatus connecting() { return ConsoleStatus(Kind::connecting, {}); }
    static ConsoleStatus connected() { return ConsoleStatus(Kind::connected, {}); }

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::connected; }
    bool isUnreachable() const { return m_kind == Kind::unreachable; }
    // Empty unless unreachable.
    const QString &message() const { return m_message; }

    friend bool operator==(const ConsoleStatus &, const ConsoleStatus &) = default;

private:
    ConsoleStatus(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) { }

    Kind m_kind = Kind::idle;
    QString m_message;
};

} // namespace tovrin
