#include "CommandInterpreter.h"

#include "ConsoleScreen.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QList>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace tovrin::sim {

namespace {

constexpr long stickMin = -32767;
constexpr long stickMax = 32767;

// The console's tokenizer: runs of ' ', '\r' and '\n' separate words; a tab belongs to the word.
QList<QByteArrayView> tokens(QByteArrayView line)
{
    QList<QByteArrayView> words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool separator = i == line.size() || line[i] == ' ' || line[i] == '\r' || line[i] == '\n';
        if (separator && start >= 0) {
            words.append(line.sliced(start, i - start));
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    return words;
}

// C strtol with base 0, so "0x10" is 16, "010" is 8 and garbage is 0, exactly as the console reads
// numbers.
long cNumber(QByteArrayView word)
{
    const std::string text(word.data(), static_cast<std::size_t>(word.size()));
    return std::strtol(text.c_str(), nullptr, 0);
}

} // namespace

CommandInterpreter::Outcome CommandInterpreter::handle(QByteArrayView line)
{
    // The console keeps the line in a C string: anything after a NUL is not there.
    if (const qsizetype nul = line.indexOf('\0'); nul >= 0)
        line = line.first(nul);

    const ControllerState before = m_controller;
    Outcome outcome;
    const QList<QByteArrayView> words = tokens(line);
    const qsizetype argc = words.size();
    const QByteArrayView command = argc > 0 ? words[0] : QByteArrayView();

    if (command == "getVersion") {
        outcome.reply = m_version + '\n';
    } else if (command == "getTitleID") {
        outcome.reply = m_titleId ? QByteArray::number(*m_titleId, 16).toUpper().rightJustified(16, '0') + '\n'
                                  : QByteArray("\n");
    } else if (command == "game" && argc == 2 && words[1] == "name") {
        outcome.reply = m_titleId ? m_gameName + '\n' : noGameReply.toByteArray();
    } else if (command == "game" && argc == 2 && words[1] == "icon") {
        outcome.reply = m_titleId ? iconOf(*m_titleId).toHex().toUpper() + '\n' : noGameReply.toByteArray();
    } else if (command == "pixelPeek") {
        outcome.screenshot = true;
        if (m_screenReply) {
            outcome.reply = *m_screenReply;
        } else {
            outcome.frame = ++m_frame;
            outcome.reply = ConsoleScreen::showing(m_frame, m_controller).toJpeg().toHex().toUpper() + '\n';
        }
    } else if (command == "simGame" && argc >= 2) {
        // The simulator's own: another game starts ("simGame 0100ABF008968000 Its Name"), or none.
        bool ok = false;
        const quint64 title = words[1].toULongLong(&ok, 16);
        if (words[1] == "none")
            setGame(std::nullopt, {});
        else if (ok)
            setGame(title, line.sliced(words[1].data() + words[1].size() - line.data()).trimmed().toByteArray());
    } else if ((command == "press" || command == "release") && argc == 2) {
        press(words[1], command == "press");
    } else if (command == "setStick" && argc == 4) {
        setStick(words[1], words[2], words[3]);
    } else if (command == "detachController") {
        // The console attaches a controller before it can detach one.
        attach();
        m_controller.attached = false;
    } else if (command == "configure" && argc == 3) {
        configure(words[1], words[2]);
    }

    outcome.echo = m_echoCommands;
    outcome.controllerChanged = m_controller != before;
    return outcome;
}

void CommandInterpreter::restart()
{
    CommandInterpreter fresh;
    fresh.m_version = m_version;
    fresh.m_titleId = m_titleId;
    fresh.m_gameName = m_gameName;
    // Frames keep counting, so no two screens a test sees carry the same number.
    fresh.m_frame = m_frame;
    fresh.m_screenReply = m_screenReply;
    *this = std::move(fresh);
}

void CommandInterpreter::setGame(std::optional<quint64> titleId, const QByteArray &name)
{
    m_titleId = titleId;
    m_gameName = name.isEmpty() && titleId ? QByteArray("Game ") + QByteArray::number(*titleId, 16).toUpper() : name;
}

QByteArray CommandInterpreter::iconOf(quint64 titleId)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(titleId % 360), 160, 220));
    // A darker square whose place follows the title too, so two icons differ in more than colour.
    const int corner = int(titleId / 360 % 32);
    for (int y = corner; y < corner + 24; ++y) {
        for (int x = corner; x < corner + 24; ++x)
            image.setPixelColor(x, y, QColor::fromHsv(int(titleId % 360), 200, 90));
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}

void CommandInterpreter::attach()
{
    if (m_controller.attached)
        return;
    // A fresh virtual controller starts centred, but the console remembers the buttons it last
    // held and sends them again.
    m_controller.attached = true;
    m_controller.leftX = m_controller.leftY = 0;
    m_controller.rightX = m_controller.rightY = 0;
}

void CommandInterpreter::press(QByteArrayView name, bool down)
{
    const bool attaching = !m_controller.attached;
    attach();
    // Unknown names fall through to the console's default button.
    const int index = ControllerState::buttonIndex(name).value_or(0);
    const quint32 bit = quint32 {1} << index;
    // The system acts on a HOME press only from a controller it has already seen: a press that
    // attaches the controller is held, but the HOME menu misses it.
    if (down && !(m_controller.buttons & bit) && name == "HOME" && !attaching)
        ++m_homeActions;
    m_controller.buttons = down ? (m_controller.buttons | bit) : (m_controller.buttons & ~bit);
}

void CommandInterpreter::setStick(QByteArrayView side, QByteArrayView x, QByteArrayView y)
{
    int *xField = nullptr;
    int *yField = nullptr;
    if (side == "LEFT") {
        xField = &m_controller.leftX;
        yField = &m_controller.leftY;
    } else if (side == "RIGHT") {
        xField = &m_controller.rightX;
        yField = &m_controller.rightY;
    } else {
        return;
    }
    attach();
    *xField = static_cast<int>(std::clamp(cNumber(x), stickMin, stickMax));
    *yField = static_cast<int>(std::clamp(cNumber(y), stickMin, stickMax));
}

void CommandInterpreter::configure(QByteArrayView key, QByteArrayView value)
{
    if (key == "mainLoopSleepTime") {
        setPaceMs(static_cast<int>(std::clamp(cNumber(value), 0L, static_cast<long>(INT_MAX))));
    } else if (key == "echoCommands") {
        m_echoCommands = cNumber(value) != 0;
    }
    // The console has more settings; none of them changes what a client can observe here.
}

} // namespace tovrin::sim
