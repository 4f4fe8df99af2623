#pragma once

#include "PhoneServer.h"
#include "model/InputServiceFront.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

namespace tovrin {

// The phone server as the window's thread sees it when it runs on the input path's thread: the
// phones, the failure and the page's address copied as they change, and the ports once it listens.
class PhoneFront : public InputServiceFront
{
    Q_OBJECT
    Q_PROPERTY(int phones READ phones NOTIFY phonesChanged)
    Q_PROPERTY(QVariant error READ errorValue NOTIFY errorChanged)
    Q_PROPERTY(QString url READ urlText NOTIFY urlChanged)
    // Phones may show the console's screen; off until the user turns it on, and kept in the
    // settings.
    Q_PROPERTY(bool screenShared READ screenShared WRITE setScreenShared NOTIFY screenSharedChanged)

public:
    static constexpr QLatin1StringView screenSharedKey {"phoneScreen"};

    // The server takes the saved wish to share the screen. settings outlives the front.
    PhoneFront(PhoneServer &server, QSettings &settings, QObject *parent = nullptr);

    // Starts the server on its thread; started() follows.
    void start() override;

    int phones() const { return m_phones; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &url() const { return m_url; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 webSocketPort() const { return m_webSocketPort; }
    bool screenShared() const { return m_screenShared; }
    void setScreenShared(bool shared);

Q_SIGNALS:
    void phonesChanged();
    void errorChanged();
    void urlChanged();
    void screenSharedChanged();
    // The server has started: the ports are the ones it listens on (the asked-for ones where it
    // could not).
    void started();

private:
    QVariant errorValue() const { return m_error ? QVariant(*m_error) : QVariant(); }
    QString urlText() const { return m_url.value_or(QString()); }

    int m_phones = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_url;
    quint16 m_httpPort = 0;
    quint16 m_webSocketPort = 0;
    QSettings &m_settings;
    bool m_screenShared = false;
};

} // namespace tovrin
