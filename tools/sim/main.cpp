// tovrin-console-sim: a stand-in for a console running sys-botbase, for manual runs without one.
// Prints what the console receives and what its controller does, one line per event.

#include "SimulatedConsole.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tovrin::sim::SimulatedConsole;

namespace {

constexpr int exitBadOptions = 2;
constexpr int exitCannotListen = 1;

int signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    // Only async-signal-safe work here; the event loop picks the byte up.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installQuitSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// A person watches this as it plays, so every line goes out at once.
void printLine(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// What "g" at the terminal starts, in turn.
struct BuiltInGame
{
    quint64 titleId;
    const char *name;
};
constexpr BuiltInGame builtInGames[] {
    {Q_UINT64_C(0x0100ABF008968000), "Sim Quest"},
    {Q_UINT64_C(0x0100152000022000), "Sim Kart"},
    {Q_UINT64_C(0x01006F8002326000), "Sim Party"},
};

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "tovrin-console-sim: %s\n", qPrintable(message));
    return code;
}

// Control bytes would be invisible or garble the terminal; show them as C escapes.
QString visible(const QByteArray &line)
{
    QString text;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            text += u"\\r"_s;
        else if (c == '\t')
            text += u"\\t"_s;
        else if (c == '\\')
            text += u"\\\\"_s;
        else if (byte < 0x20 || byte >= 0x7f)
            text += u"\\x"_s % QString::number(byte, 16).rightJustified(2, u'0');
        else
            text += QChar(QLatin1Char(c));
    }
    return text;
}

// Lets a shell user write a line ending as "\n".
QByteArray unescape(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 1 < in.size()) {
            const char next = in[i + 1];
            const char replacement = next == 'n' ? '\n'
                : next == 'r'                    ? '\r'
                : next == 't'                    ? '\t'
                : next == '\\'                   ? '\\'
                                                 : 0;
            if (replacement != 0) {
                out += replacement;
                ++i;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.first(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    bool ok = false;
    const uint number = text.sliced(colon + 1).toUInt(&ok);
    if (!ok || number > 65535 || !address->setAddress(host))
        return false;
    *port = static_cast<quint16>(number);
    return true;
}

bool parseCount(const QString &text, int minimum, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= minimum;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tovrin-console-sim"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Simulated console: a sys-botbase stand-in on TCP. Prints every line it handles "
                                     "(milliseconds, client, line) and every change of its virtual controller."_s);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption listenOption(
        u"listen"_s, u"Address and port to listen on (default 127.0.0.1:6000)."_s, u"ADDR:PORT"_s, u"127.0.0.1:6000"_s);
    const QCommandLineOption versionOption(u"version"_s, u"Answer to getVersion (default 2.5)."_s, u"TEXT"_s, u"2.5"_s);
    const QCommandLineOption titleOption(u"title-id"_s,
        u"Running game's title id, up to 16 hex digits (default 0100ABF008968000)."_s, u"HEX"_s, u"0100ABF008968000"_s);
    const QCommandLineOption noGameOption(u"no-game"_s, u"No game is running: getTitleID answers an empty line."_s);
    const QCommandLineOption gameNameOption(
        u"game-name"_s, u"The running game's name, as \"game name\" answers it (default Sim Quest)."_s, u"TEXT"_s);
    const QCommandLineOption paceOption(u"pace-ms"_s,
        u"Initial mainLoopSleepTime in ms (default 50); clients may change it."_s, u"N"_s,
        QString::number(tovrin::sim::CommandInterpreter::defaultPaceMs));
    const QCommandLineOption sleepingOption(u"sleeping"_s, u"Leave getVersion and getTitleID unanswered."_s);
    const QCommandLineOption closeAfterOption(
        u"close-after"_s, u"Close each connection after N handled lines."_s, u"N"_s);
    const QCommandLineOption closeAtOnceOption(
        u"close-at-once"_s, u"Close each connection as soon as it is accepted."_s);
    const QCommandLineOption refuseOption(u"refuse"_s, u"Refuse connections, like a console still booting."_s);
    const QCommandLineOption byteOption(
        u"byte-by-byte"_s, u"Send all output one byte per write (a screenshot still goes in pieces)."_s);
    const QCommandLineOption screenshotOption(u"screenshot-ms"_s,
        u"pixelPeek's answer takes N ms to send, and every client waits meanwhile (default 700, a 2.x "
        "console's pace; 0 sends it at once)."_s,
        u"N"_s, QString::number(SimulatedConsole::defaultScreenshotMs));
    const QCommandLineOption delayOption(
        u"reply-delay-ms"_s, u"Hold every reply and echo N ms after its line is handled."_s, u"N"_s, u"0"_s);
    const QCommandLineOption unsolicitedOption(u"unsolicited"_s,
        u"Send TEXT to each client right after it connects; \\n, \\r, \\t "
        "and \\\\ are understood."_s,
        u"TEXT"_s);
    const QCommandLineOption oneClientOption(u"one-client"_s,
        u"Serve one client at a time, as the 3.x builds do (version 3.33 unless --version says): another "
        "connection waits unanswered until the client before it has gone."_s);
    const QCommandLineOption wirelessOption(u"local-wireless-after"_s,
        u"N s after the first client connects, a game starts local wireless play: every connection drops and "
        "nothing is served for 20 s."_s,
        u"N"_s);
    parser.addOptions({listenOption, versionOption, titleOption, noGameOption, gameNameOption, paceOption,
        sleepingOption, closeAfterOption, closeAtOnceOption, refuseOption, byteOption, screenshotOption, delayOption,
        unsolicitedOption, oneClientOption, wirelessOption});

    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText(), exitBadOptions);
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return fail(u"unexpected argument: "_s % parser.positionalArguments().constFirst(), exitBadOptions);

    SimulatedConsole console;
    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(listenOption), &address, &port))
        return fail(u"--listen wants ADDR:PORT, for example 127.0.0.1:6000"_s, exitBadOptions);
    console.setVersion(parser.value(versionOption));

    if (parser.isSet(noGameOption)) {
        if (parser.isSet(titleOption))
            return fail(u"--title-id and --no-game exclude each other"_s, exitBadOptions);
        console.setTitleId(std::nullopt);
    } else {
        QString hex = parser.value(titleOption);
        if (hex.startsWith(u"0x"_s, Qt::CaseInsensitive))
            hex = hex.sliced(2);
        bool ok = false;
        const quint64 titleId = hex.toULongLong(&ok, 16);
        if (!ok || hex.isEmpty() || hex.size() > 16)
            return fail(u"--title-id wants up to 16 hex digits"_s, exitBadOptions);
        console.setGame(
            titleId, parser.isSet(gameNameOption) ? parser.value(gameNameOption).toUtf8() : console.gameName());
    }

    int number = 0;
    if (!parseCount(parser.value(paceOption), 0, &number))
        return fail(u"--pace-ms wants a number of milliseconds, 0 or more"_s, exitBadOptions);
    console.setPaceMs(number);
    if (!parseCount(parser.value(delayOption), 0, &number))
        return fail(u"--reply-delay-ms wants a number of milliseconds, 0 or more"_s, exitBadOptions);
    console.setReplyDelayMs(number);
    if (!parseCount(parser.value(screenshotOption), 0, &number))
        return fail(u"--screenshot-ms wants a number of milliseconds, 0 or more"_s, exitBadOptions);
    console.setScreenshotMs(number);
    if (parser.isSet(closeAfterOption)) {
        if (parser.isSet(closeAtOnceOption))
            return fail(u"--close-after and --close-at-once exclude each other"_s, exitBadOptions);
        if (!parseCount(parser.value(closeAfterOption), 1, &number))
            return fail(u"--close-after wants a number of lines, 1 or more"_s, exitBadOptions);
        console.setCloseAfterLines(number);
    } else if (parser.isSet(closeAtOnceOption)) {
        console.setCloseAfterLines(0);
    }
    console.setSleeping(parser.isSet(sleepingOption));
    console.setByteByByte(parser.isSet(byteOption));
    console.setRefusingConnections(parser.isSet(refuseOption));
    if (parser.isSet(unsolicitedOption))
        console.setUnsolicitedOnConnect(unescape(parser.value(unsolicitedOption)));
    console.setServesOneClient(parser.isSet(oneClientOption));
    // The one-client builds are the 3.x rewrite: answer as one unless told otherwise.
    if (parser.isSet(oneClientOption) && !parser.isSet(versionOption))
        console.setVersion(u"3.33"_s);
    if (parser.isSet(wirelessOption)) {
        if (!parseCount(parser.value(wirelessOption), 0, &number))
            return fail(u"--local-wireless-after wants a number of seconds, 0 or more"_s, exitBadOptions);
        QObject::connect(
            &console, &SimulatedConsole::clientConnected, &app,
            [&console, seconds = number] {
                QTimer::singleShot(std::chrono::seconds(seconds), &console, [&console] {
                    printLine(QString::number(console.elapsedMs()) + u" local wireless play: Wi-Fi off for 20 s"_s);
                    console.startLocalWireless(std::chrono::seconds(20));
                });
            },
            Qt::SingleShotConnection);
    }

    if (!installQuitSignals())
        return fail(u"cannot install signal handlers"_s, exitCannotListen);
    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    const auto stamp = [&console] { return QString::number(console.elapsedMs()); };
    QObject::connect(&console, &SimulatedConsole::clientConnected, &app,
        [&](int client) { printLine(stamp() % u" c"_s % QString::number(client) % u" connected"_s); });
    QObject::connect(&console, &SimulatedConsole::clientDisconnected, &app,
        [&](int client) { printLine(stamp() % u" c"_s % QString::number(client) % u" disconnected"_s); });
    QObject::connect(
        &console, &SimulatedConsole::lineReceived, &app, [](int client, qint64 ms, const QByteArray &line) {
            printLine(QString::number(ms) % u" c"_s % QString::number(client) % u" | "_s % visible(line));
        });
    QObject::connect(&console, &SimulatedConsole::controllerChanged, &app,
        [&](const tovrin::sim::ControllerState &state) { printLine(stamp() % u" state "_s % state.describe()); });
    QObject::connect(&console, &SimulatedConsole::screenshotSent, &app, [&](int client, quint32 frame) {
        printLine(stamp() % u" c"_s % QString::number(client) % u" sent screen "_s % QString::number(frame));
    });
    QObject::connect(&console, &SimulatedConsole::stalled, &app, [&](int client) {
        printLine(stamp() % u" c"_s % QString::number(client) % u" stalls the console with a partial line"_s);
    });

    // At a terminal: "g" and Enter starts the next built-in game, "n" leaves the console at its
    // HOME menu with no game running.
    std::unique_ptr<QSocketNotifier> keys;
    std::size_t nextGame = 1;
    if (::isatty(STDIN_FILENO)) {
        keys = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(keys.get(), &QSocketNotifier::activated, &app, [&] {
            char typed[64];
            const ssize_t got = ::read(STDIN_FILENO, typed, sizeof typed);
            if (got <= 0)
                return keys->setEnabled(false);
            const QByteArray key = QByteArray(typed, got).trimmed();
            if (key == "g") {
                const BuiltInGame &game = builtInGames[nextGame++ % std::size(builtInGames)];
                console.setGame(game.titleId, game.name);
                printLine(stamp() % u" game "_s % QString::fromUtf8(game.name));
            } else if (key == "n") {
                console.setGame(std::nullopt, {});
                printLine(stamp() % u" no game"_s);
            }
        });
    }

    if (!console.listen(address, port)) {
        return fail(
            u"cannot listen on "_s % parser.value(listenOption) % u": "_s % console.errorString(), exitCannotListen);
    }
    const std::optional<quint64> titleId = console.titleId();
    std::fprintf(stderr,
        "tovrin-console-sim: listening on %s:%u (version %s, title %s, pace %d ms, screenshots %d ms%s)%s\n",
        qPrintable(address.toString()), unsigned {console.port()}, qPrintable(console.version()),
        titleId ? qPrintable(QString::number(*titleId, 16).toUpper().rightJustified(16, u'0')) : "none",
        console.paceMs(), console.screenshotMs(), console.isRefusingConnections() ? ", refusing connections" : "",
        keys ? "; type g and Enter for another game, n for none" : "");
    std::fflush(stderr);

    return QCoreApplication::exec();
}
