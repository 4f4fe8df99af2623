#include "GameWatch.h"

#include "ConsoleLog.h"
#include "HexDecoder.h"
#include "ScreenWatch.h"
#include "SysBotBase.h"

#include <algorithm>

using namespace std::chrono;

namespace tovrin {

namespace {

// What sys-botbase prints for "game name" and "game icon" with no game running.
constexpr QByteArrayView noGame {"nsGetApplicationControlData() failed"};
// Names longer than this are cut for display; the console's own cap is 0x200 bytes.
constexpr qsizetype maxNameLength = 128;

} // namespace

GameWatch::GameWatch(SysBotBase &console, const PadRest &rest, Timing timing, QObject *parent)
    : QObject(parent), m_console(console), m_rest(rest), m_timing(timing)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &GameWatch::onTimer);
    connect(&m_console, &SysBotBase::statusChanged, this, [this] {
        if (m_console.status().isConnected())
            return schedule();
        m_timer.stop();
        // Unlinked: nothing is known to run. A connection that drops keeps what was known until
        // the next answer.
        if (m_console.status().kind() == ConsoleStatus::Kind::idle)
            setGame(std::nullopt);
    });
}

void GameWatch::schedule()
{
    if (m_asking || !m_console.status().isConnected())
        return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point due
        = std::max(m_rest.restsAt(now, m_timing.quiet), m_pendingName ? now : m_lastAsked + m_timing.interval);
    m_timer.start(std::max(milliseconds::zero(), ceil<milliseconds>(due - now)));
}

void GameWatch::onTimer()
{
    if (m_asking || !m_console.status().isConnected())
        return;
    // Connected, but settling past an older connection's lines: a moment later.
    if (!m_console.readyToAsk())
        return m_timer.start(m_timing.quiet);
    if (!m_rest.rested(Clock::now(), m_timing.quiet))
        return schedule();
    if (m_pendingName)
        return askDetails(*m_pendingName);
    askName();
}

void GameWatch::askName()
{
    m_asking = true;
    m_lastAsked = Clock::now();
    m_console.ask("game name", maxNameBytes + 2, [this](std::optional<QByteArrayView> answer) {
        m_asking = false;
        if (!answer)
            return;
        const std::optional<QString> name = nameFrom(*answer);
        if (!name) {
            m_pendingName.reset();
            setGame(Game {});
        } else if (!m_game || m_game->name != *name) {
            // Another game: its title and icon, once, as soon as input lets them go.
            m_pendingName = *name;
        }
        schedule();
    });
}

void GameWatch::askDetails(const QString &name)
{
    m_asking = true;
    m_console.ask("getTitleID", maxTitleBytes, [this, name](std::optional<QByteArrayView> titleAnswer) {
        if (!titleAnswer) {
            m_asking = false;
            return;
        }
        const QString title = titleFrom(*titleAnswer);
        m_console.ask("game icon", 2 * maxIconBytes + 2, [this, name, title](std::optional<QByteArrayView> icon) {
            m_asking = false;
            if (!icon)
                return;
            QByteArray jpeg = jpegFrom(*icon, maxIconBytes);
            if (jpeg.isEmpty() && !icon->startsWith(noGame))
                qCInfo(lcConsole, "the console's game icon is not a whole JPEG (%lld bytes of answer): left out",
                    static_cast<long long>(icon->size()));
            m_pendingName.reset();
            setGame(Game {title, name, std::move(jpeg)});
            schedule();
        });
    });
}

void GameWatch::setGame(const std::optional<Game> &game)
{
    if (game == m_game)
        return;
    m_game = game;
    Q_EMIT gameChanged();
}

std::optional<QString> GameWatch::nameFrom(QByteArrayView answer)
{
    if (answer.startsWith(noGame))
        return std::nullopt;
    QString name = QString::fromUtf8(answer.first(std::min(answer.size(), maxNameBytes)));
    // A name is shown on one line: control characters are spaces, runs of space become one.
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u' ';
    }
    name = name.simplified().left(maxNameLength);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString GameWatch::titleFrom(QByteArrayView answer)
{
    QByteArrayView hex = answer.trimmed();
    if (hex.startsWith("0x") || hex.startsWith("0X"))
        hex = hex.sliced(2);
    if (hex.isEmpty() || hex.size() > 16)
        return {};
    const QString title = QString::fromLatin1(hex.toByteArray().toUpper()).rightJustified(16, u'0');
    const bool allHex
        = std::all_of(title.begin(), title.end(), [](QChar c) { return c.isDigit() || (c >= u'A' && c <= u'F'); });
    // Sixteen zeros: older builds' word for no game.
    if (!allHex || title == QStringLiteral("0000000000000000"))
        return {};
    return title;
}

QByteArray GameWatch::jpegFrom(QByteArrayView hex, qsizetype maxBytes)
{
    HexDecoder decoder(maxBytes);
    decoder.feed(hex.trimmed());
    const QByteArray bytes = decoder.finish();
    return decoder.fault() == HexDecoder::Fault::none && ScreenWatch::wholeJpeg(bytes) ? bytes : QByteArray();
}

} // namespace tovrin
