/*
 * Works out whether the desktop wants dark windows and supplies matching palettes. The constructor
 * takes a first answer from the platform's palette, subscribes to the portal's changes and asks
 * for the current value without blocking. The reply and later changes both go through prefer(),
 * which stores the preference and calls update() to derive m_dark from it. Signals go out only for
 * real changes, except ready(), which marks the end of the first read.
 */
#include "ColorScheme.h"

#include "AppLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace tovrin {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read answers the value wrapped once more than ReadOne does; either way the number is inside.
QVariant unwrap(QVariant value)
{
    // Stops at the first plain value, so a number wrapped once takes one step and one wrapped
    // twice takes two. Anything still wrapped after three steps fails the number conversion in
    // prefer() and counts as no preference.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Compares background with text, so no fixed threshold is needed. With the colours of
// darkPalette() the lightness is 33 against 233, hence dark; equal values count as light.
bool paletteIsDark()
{
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1f, 0x20, 0x23);
    const QColor base(0x2a, 0x2b, 0x2f);
    const QColor button(0x3a, 0x3b, 0x40);
    const QColor text(0xe8, 0xe8, 0xea);
    const QColor accent(0x0a, 0x84, 0xff);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Light, button.lighter(140));
    palette.setColor(QPalette::Midlight, button.lighter(120));
    palette.setColor(QPalette::Mid, window.lighter(130));
    palette.setColor(QPalette::Dark, window.darker(140));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Has to come after the calls above: setColor() without a group fills all groups, and would
    // overwrite the disabled grey.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7a, 0x80));
    return palette;
}

QPalette lightPalette()
{
    // This constructor takes the button and window colours and derives the remaining roles from
    // them; the lines below replace only the accents.
    QPalette palette(QColor(0xe9, 0xe9, 0xeb), QColor(0xf5, 0xf5, 0xf7));
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x00, 0x7a, 0xff));
    return palette;
}

} // namespace

QPalette ColorScheme::palette(Preference preference, const QPalette &platform)
{
    switch (preference) {
    case Preference::dark:
        return darkPalette();
    case Preference::light:
        return lightPalette();
    case Preference::none:
        break;
    }
    return platform;
}

// dark() is usable at once, before the portal has answered. The subscription is made before the
// read, so a change between the two isn't missed.
ColorScheme::ColorScheme(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    m_dark = paletteIsDark();
    // Any sender: matching the portal's name makes Qt track its owner, and a change that arrives
    // before the owner is known would be lost. A colour is all a stray sender could change.
    m_bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));

    // Asked without waiting: a desktop without a portal answers with an error, or not at all.
    QDBusMessage read
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    // After 2000 ms without an answer the call ends in an error, so ready() isn't held up by a
    // silent portal.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        if (reply.isError())
            qCDebug(lcApp, "no color-scheme from the settings portal: %s", qPrintable(reply.error().message()));
        else
            prefer(reply.value());
        // Sent after prefer(), so that whoever waits for it reads the settled values, and sent
        // after an error too.
        Q_EMIT ready();
    });
}

void ColorScheme::settingChanged(const QDBusMessage &message)
{
    // Taken as a message: a slot of QDBusVariant is refused until Qt D-Bus has met that type.
    const QList<QVariant> arguments = message.arguments();
    // The portal sends this signal for its other settings as well. The size is tested first, which
    // makes the three indexes valid.
    if (arguments.size() == 3 && arguments[0].toString() == appearance && arguments[1].toString() == colorSchemeKey)
        prefer(arguments[2]);
}

void ColorScheme::prefer(const QVariant &value)
{
    bool ok = false;
    // 1 gives dark; 7, or a text that isn't a number, gives none. The range check keeps the cast
    // within the enum's values.
    const uint number = unwrap(value).toUInt(&ok);
    // An unknown value is no preference.
    const Preference preference = ok && number <= 2 ? Preference(number) : Preference::none;
    if (preference != m_preference) {
        m_preference = preference;
        // Goes out before update(), so a directly connected slot still reads the old dark().
        Q_EMIT preferenceChanged();
    }
    // Runs for an unchanged preference too, since with none the platform's palette may have
    // changed meanwhile.
    update();
}

void ColorScheme::update()
{
    // Going from none to light on a light palette changes the preference but not this result, so
    // darkChanged stays silent.
    const bool dark = m_preference == Preference::none ? paletteIsDark() : m_preference == Preference::dark;
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

} // namespace tovrin
