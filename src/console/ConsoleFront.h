#pragma once

#include "ConsoleStatus.h"
#include "SysBotBase.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <chrono>
#include <optional>

namespace tovrin {

// The console session as the window's thread sees it when the session runs on the input path's
// thread: its state copied as it changes, its events passed on in the order they happened, and the
// simple calls sent over. What must read and change the session in one step goes to the session's
// thread as one call (AppModel). On the session's own thread everything follows at once.
class ConsoleFront : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tovrin::ConsoleStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant version READ versionValue NOTIFY versionChanged)
    Q_PROPERTY(QString host READ host NOTIFY hostChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    using Failure = SysBotBase::Failure;

    // Waits until the session's thread has read the session. The session must be destroyed after
    // the front, or on its own thread's end before it.
    explicit ConsoleFront(SysBotBase &session, QObject *parent = nullptr);
    ~ConsoleFront() override;

    const ConsoleStatus &status() const { return m_status; }
    const std::optional<QString> &version() const { return m_version; }
    const QString &host() const { return m_host; }
    bool enabled() const { return m_enabled; }
    const SysBotBaseTimers &timers() const { return m_timers; }

    void setHost(const QString &host);
    void setEnabled(bool enabled);
    void connect();
    void restart();

Q_SIGNALS:
    void statusChanged();
    void versionChanged();
    void hostChanged();
    void enabledChanged();
    void heartbeatAnswered(std::chrono::microseconds roundTrip);
    void failed(tovrin::SysBotBase::Failure failure, bool answered);
    void firstAnswer();

private:
    template<typename Function> void onSession(Function &&fn);
    QVariant versionValue() const { return m_version ? QVariant(*m_version) : QVariant(); }

    QPointer<SysBotBase> m_session;
    QList<QMetaObject::Connection> m_connections;
    ConsoleStatus m_status;
    std::optional<QString> m_version;
    QString m_host;
    bool m_enabled = false;
    SysBotBaseTimers m_timers;
};

} // namespace tovrin
