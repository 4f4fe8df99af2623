#include "SessionBus.h"
#include "ShellFixture.h"
#include "app/ColorScheme.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;

// The settings portal's part that Tovrin reads, on a private bus: Read answers the colour scheme,
// set() changes it and says so as the portal does.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    FakePortal(QDBusConnection bus, uint scheme) : m_bus(std::move(bus)), m_scheme(scheme)
    {
        m_bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(u"org.freedesktop.portal.Desktop"_s);
    }

    void set(uint scheme)
    {
        m_scheme = scheme;
        QDBusMessage changed = QDBusMessage::createSignal(portalPath, settingsInterface, u"SettingChanged"_s);
        changed << u"org.freedesktop.appearance"_s << u"color-scheme"_s
                << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        m_bus.send(changed);
    }

public Q_SLOTS:
    // The portal's older Read wraps the value in one variant more than the signal does.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group != u"org.freedesktop.appearance" || key != u"color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(0u))));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_scheme))));
    }

private:
    QDBusConnection m_bus;
    uint m_scheme;
};

int lightness(const QImage &image)
{
    // A corner of the window, where only its background shows.
    return image.pixelColor(image.width() - 3, image.height() - 3).lightness();
}

} // namespace

class TestColorScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsThePortal();
    void withoutPortalThePaletteDecides();
    void windowFollowsThePortal();
};

void TestColorScheme::followsThePortal()
{
    test::SessionBus session;
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    FakePortal portal(session.connect(), 1);

    ColorScheme scheme(session.connect());
    QSignalSpy ready(&scheme, &ColorScheme::ready);
    QVERIFY(ready.wait());
    QCOMPARE(scheme.preference(), ColorScheme::Preference::dark);
    QVERIFY(scheme.dark());

    QSignalSpy dark(&scheme, &ColorScheme::darkChanged);
    portal.set(2);
    QVERIFY(dark.wait(1000));
    QCOMPARE(scheme.preference(), ColorScheme::Preference::light);
    QVERIFY(!scheme.dark());

    // A value the portal does not define is no preference: the platform's palette (light here).
    QSignalSpy preference(&scheme, &ColorScheme::preferenceChanged);
    portal.set(7);
    QVERIFY(preference.wait(1000));
    QCOMPARE(scheme.preference(), ColorScheme::Preference::none);
    QVERIFY(!scheme.dark());
    QCOMPARE(dark.size(), 1);
}

void TestColorScheme::withoutPortalThePaletteDecides()
{
    test::SessionBus session;
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    ColorScheme scheme(session.connect());
    QSignalSpy ready(&scheme, &ColorScheme::ready);
    QVERIFY(ready.wait());
    QCOMPARE(scheme.preference(), ColorScheme::Preference::none);
    QVERIFY(!scheme.dark());
}

void TestColorScheme::windowFollowsThePortal()
{
    test::SessionBus session;
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    FakePortal portal(session.connect(), 2);
    test::AppFixture fixture;
    AppEnvironment environment = fixture.environment();
    environment.sessionBus = session.connect();
    environment.terminate = [] {};
    auto settings = std::make_unique<QSettings>(fixture.dir.filePath(u"app.conf"_s), QSettings::IniFormat);
    TovrinApp app(std::move(settings), std::move(environment));
    QVERIFY(app.window());
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QTRY_VERIFY(lightness(app.window()->grabWindow()) > 200);

    // The desktop turns dark: the window follows within a second.
    portal.set(1);
    QTRY_VERIFY_WITH_TIMEOUT(lightness(app.window()->grabWindow()) < 60, 1000);
    portal.set(2);
    QTRY_VERIFY_WITH_TIMEOUT(lightness(app.window()->grabWindow()) > 200, 1000);
}

QTEST_MAIN(TestColorScheme)
#include "tst_colorscheme.moc"
