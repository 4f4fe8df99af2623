#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPalette>

#include <optional>

class QDBusMessage;

namespace tovrin {

// Whether the desktop wants dark windows: the settings portal's "color-scheme" of
// "org.freedesktop.appearance", read at start and followed as it changes. Without a portal, or
// while it states no preference, the palette the platform gave decides.
class ColorScheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    // The portal's values of "color-scheme".
    enum class Preference : quint8 { none = 0, dark = 1, light = 2 };

    explicit ColorScheme(QDBusConnection bus, QObject *parent = nullptr);

    // Tovrin's palette for a preference; platform for none.
    static QPalette palette(Preference preference, const QPalette &platform);

    bool dark() const { return m_dark; }
    // What the portal said; none before its answer and without a portal.
    Preference preference() const { return m_preference; }

Q_SIGNALS:
    void darkChanged();
    void preferenceChanged();
    // Once the portal answered the first read, or could not.
    void ready();

private Q_SLOTS:
    void settingChanged(const QDBusMessage &message);

private:
    void prefer(const QVariant &value);
    void update();

    QDBusConnection m_bus;
    Preference m_preference = Preference::none;
    bool m_dark = false;
};

} // namespace tovrin
