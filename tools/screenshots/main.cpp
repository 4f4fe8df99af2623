// Renders each tab of the main window to a PNG, against a simulated console on loopback, for the
// README and docs. Usage: tovrin-screenshots OUTPUT_DIR zh|en [light|dark] [WIDTHxHEIGHT|trouble];
// English pictures are named *-en.png, dark ones *-dark*.png, other sizes *-WIDTHxHEIGHT*.png.
// trouble: the play tab alone (play-tab-trouble*.png) with nothing listening at the console's
// address and ufw active without the phone ports, so the console card names the cause and the
// phone card shows the command that opens the ports. The play tab is also shot scrolled to its end,
// where the console's screen is (play-tab-screen*.png).
#include "LoopbackEnvironment.h"
#include "SimulatedConsole.h"
#include "app/TovrinApp.h"
#include "i18n/Translation.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cstdio>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QQuickWindow *window, const QString &path)
{
    const QImage image = window->grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Scrolls the view that holds the item to its end.
bool scrollToEnd(QQuickWindow *window, const QString &itemName)
{
    QQuickItem *item = findItem(window->contentItem(), itemName);
    while (item && !item->inherits("QQuickFlickable"))
        item = item->parentItem();
    if (!item)
        return false;
    item->setProperty("contentY", std::max(0.0, item->property("contentHeight").toReal() - item->height()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const bool dark = args.size() > 3 && args[3] == u"dark";
    const bool trouble = args.size() > 4 && args[4] == u"trouble";
    const QStringList size = args.size() > 4 && !trouble ? args[4].split(u'x') : QStringList();
    if (args.size() < 3 || args.size() > 5 || (args[2] != u"zh" && args[2] != u"en")
        || (args.size() > 3 && !dark && args[3] != u"light") || (args.size() > 4 && !trouble && size.size() != 2)) {
        std::fprintf(stderr, "usage: tovrin-screenshots OUTPUT_DIR zh|en [light|dark] [WIDTHxHEIGHT|trouble]\n");
        return 2;
    }
    const bool english = args[2] == u"en";
    const Translation translation(english ? TextLanguage::english : TextLanguage::chinese);
    const QString suffix = (size.isEmpty() ? QString() : u"-"_s + args[4]) + (trouble ? u"-trouble"_s : QString())
        + (dark ? u"-dark"_s : QString()) + (english ? u"-en.png"_s : u".png"_s);
    const QDir out(args[1]);
    if (!out.mkpath(QStringLiteral(".")))
        return 1;

    sim::SimulatedConsole console;
    console.setPaceMs(0);
    if (!console.listen()) {
        std::fprintf(stderr, "simulated console: %s\n", qPrintable(console.errorString()));
        return 1;
    }
    QTemporaryDir home;
    auto settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat);
    settings->setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
    AppEnvironment environment = test::loopbackEnvironment(console.port(), home.path());
    // A made-up LAN address so the card shows its QR code; nothing listens there.
    environment.phone.lanAddresses = [] { return QStringList {QStringLiteral("192.168.1.23")}; };
    if (trouble) {
        // sys-botbase not running, and a firewall that keeps phones out of the usual ports.
        console.setRefusingConnections(true);
        environment.phone.httpPort = PhoneServerOptions().httpPort;
        environment.phone.webSocketPort = PhoneServerOptions().webSocketPort;
        const QString ufw = home.filePath(QStringLiteral("ufw"));
        QDir().mkpath(ufw);
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(QDir(ufw).filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        if (!write(QStringLiteral("ufw.conf"), "ENABLED=yes\n")
            || !write(QStringLiteral("default"), "DEFAULT_INPUT_POLICY=\"DROP\"\n")
            || !write(QStringLiteral("user.rules"), "*filter\nCOMMIT\n"))
            return 1;
        environment.firewallFiles = {QDir(ufw).filePath(QStringLiteral("ufw.conf")),
            QDir(ufw).filePath(QStringLiteral("default")), QDir(ufw).filePath(QStringLiteral("user.rules"))};
    }
    TovrinApp app(std::move(settings), std::move(environment));
    if (!app.window())
        return 1;
    if (dark)
        QGuiApplication::setPalette(ColorScheme::palette(ColorScheme::Preference::dark, QGuiApplication::palette()));
    if (!size.isEmpty())
        app.window()->resize(size[0].toInt(), size[1].toInt());
    // Tall enough for the phone card's advice.
    if (trouble)
        app.window()->resize(app.window()->width(), 800);
    AppModel &model = app.delegate().model();

    settle(300);
    model.setLinked(true);
    if (trouble) {
        // A refused connection or two, so the cause has its line.
        settle(3500);
        return save(app.window(), out.filePath(QStringLiteral("play-tab") + suffix)) ? 0 : 1;
    }
    QWebSocket phone;
    phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(model.phone()->webSocketPort())));
    // Past the first heartbeat, so the console card shows the link's round trip.
    settle(3500);
    model.pad()->press(PadButton::a, InputSource::keyboard());
    model.pad()->setStick(StickSide::left, {0.6, 0.5}, InputSource::keyboard());
    settle(500);

    bool ok = save(app.window(), out.filePath(QStringLiteral("play-tab") + suffix));
    ok = scrollToEnd(app.window(), QStringLiteral("screenArea")) && ok;
    settle(300);
    ok = save(app.window(), out.filePath(QStringLiteral("play-tab-screen") + suffix)) && ok;
    model.setTab(AppModel::MainTab::keys);
    settle(500);
    ok = save(app.window(), out.filePath(QStringLiteral("keys-tab") + suffix)) && ok;

    // A macro that runs right and jumps twice a second, bound to a key.
    model.pad()->releaseAll(InputSource::keyboard());
    MacroLibrary &macros = *model.macros();
    const int id = macros.create();
    macros.setText(id,
        QStringLiteral(
            "LOOP 20\n    B L_STICK@+100+000 0.1s\n    L_STICK@+100+000 0.4s\nEND\nL_STICK@+100+000 1.5s\n"));
    macros.setRepeat(id, 0);
    constexpr quint16 f5 = 96;
    model.keymap()->bind(f5, PadAction::macro(id));
    model.setTab(AppModel::MainTab::macros);
    settle(500);
    ok = save(app.window(), out.filePath(QStringLiteral("macros-tab") + suffix)) && ok;
    return ok ? 0 : 1;
}
