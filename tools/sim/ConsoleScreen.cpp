#include "ConsoleScreen.h"

#include <QBuffer>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <array>

namespace tovrin::sim {

namespace {

// The data cells: rows of 32 cells, each on the 16-pixel grid of JPEG's blocks, so every block is one
// flat colour and comes back nearly unchanged; a reader samples only the middle of a cell.
constexpr int cell = 32;
constexpr int gridX = 128;
constexpr int gridY = 32;
constexpr int columns = 32;
enum Row { signatureRow, frameRow, inverseFrameRow, buttonRow, leftStickRow, rightStickRow, rowCount };
// Marks a screen as ours; with the frame's inverse beside the frame, a damaged or foreign picture
// reads as nothing rather than as a wrong frame.
constexpr quint32 signature = 0xE4C8'5A3D;
constexpr int sampleInset = 8;
// A cell's brightest channel, averaged over its middle: lit cells are far above, dark ones far below.
constexpr int litAtLeast = 160;
constexpr int darkAtMost = 96;
constexpr int stickBias = 32767;

constexpr QRgb dark = qRgb(16, 16, 16);
constexpr QRgb white = qRgb(255, 255, 255);

// The frame number for a person: seven-segment digits of solid rectangles, since a console
// application has no fonts.
constexpr int digitX = 128;
constexpr int digitY = 272;
constexpr int digitWidth = 48;
constexpr int digitHeight = 96;
constexpr int digitStroke = 12;
constexpr int digitPitch = 64;
// Segments a to g, bit 0 to 6.
constexpr std::array<quint8, 10> segmentsOf = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

constexpr int stickBoxY = 416;
constexpr int stickBoxSize = 256;
constexpr int leftBoxX = 128;
constexpr int rightBoxX = 416;
constexpr int stickDot = 24;

// Texture, away from everything a reader looks at: a game's screen is busy, and a JPEG of flat
// colour would be a tenth of the size a client has to take.
constexpr QRect noiseArea(704, 272, 544, 432);
constexpr int jpegQuality = 85;

QRect cellRect(int row, int column)
{
    return {gridX + column * cell, gridY + row * cell, cell, cell};
}

quint32 stickWord(int x, int y)
{
    return quint32(x + stickBias) << 16 | quint32(y + stickBias);
}

// Bit 31 first, left to right.
void drawWord(QPainter &painter, int row, quint32 word, QRgb on)
{
    for (int column = 0; column < columns; ++column) {
        const bool set = (word >> (columns - 1 - column) & 1U) != 0;
        painter.fillRect(cellRect(row, column), QColor(set ? on : dark));
    }
}

void drawNumber(QPainter &painter, quint32 number)
{
    const QByteArray digits = QByteArray::number(number);
    const int half = digitHeight / 2;
    const std::array<QRect, 7> segments = {
        QRect(0, 0, digitWidth, digitStroke),
        QRect(digitWidth - digitStroke, 0, digitStroke, half),
        QRect(digitWidth - digitStroke, half, digitStroke, half),
        QRect(0, digitHeight - digitStroke, digitWidth, digitStroke),
        QRect(0, half, digitStroke, half),
        QRect(0, 0, digitStroke, half),
        QRect(0, half - digitStroke / 2, digitWidth, digitStroke),
    };
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const quint8 lit = segmentsOf[static_cast<std::size_t>(digits[i] - '0')];
        for (std::size_t s = 0; s < segments.size(); ++s) {
            if (lit & (1U << s))
                painter.fillRect(segments[s].translated(digitX + int(i) * digitPitch, digitY), QColor(white));
        }
    }
}

void drawStick(QPainter &painter, int boxX, int x, int y)
{
    const QRect box(boxX, stickBoxY, stickBoxSize, stickBoxSize);
    painter.fillRect(box, QColor(40, 40, 52));
    painter.fillRect(box.center().x() - 1, box.top(), 2, box.height(), QColor(90, 90, 110));
    painter.fillRect(box.left(), box.center().y() - 1, box.width(), 2, QColor(90, 90, 110));
    const int reach = (stickBoxSize - stickDot) / 2;
    // Up is positive on the wire and up on the screen.
    const int dotX = box.left() + reach + x * reach / stickBias;
    const int dotY = box.top() + reach - y * reach / stickBias;
    painter.fillRect(dotX, dotY, stickDot, stickDot, QColor(250, 200, 40));
}

void drawNoise(QImage &image, quint32 frame)
{
    // xorshift32, seeded by the frame: every frame differs, as a game's do, and the same frame is
    // the same picture.
    quint32 state = frame * 2654435761U ^ 0x9E37'79B9U;
    if (state == 0)
        state = 1;
    for (int y = noiseArea.top(); y <= noiseArea.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = noiseArea.left(); x <= noiseArea.right(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // A slope of colour under the grain, so it is not all high frequencies.
            const int base = (x - noiseArea.left()) / 4;
            const int grain = int(state & 0xFF) - 128;
            line[x] = qRgb(std::clamp(base + grain, 0, 255), std::clamp(160 + grain, 0, 255),
                std::clamp(255 - base + int(state >> 25) - 64, 0, 255));
        }
    }
}

// 1 or 0 for a clearly lit or dark cell, -1 for anything between.
int readCell(const QImage &image, int row, int column)
{
    const QRect sample = cellRect(row, column).adjusted(sampleInset, sampleInset, -sampleInset, -sampleInset);
    int sum = 0;
    for (int y = sample.top(); y <= sample.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = sample.left(); x <= sample.right(); ++x)
            sum += std::max({qRed(line[x]), qGreen(line[x]), qBlue(line[x])});
    }
    const int mean = sum / (sample.width() * sample.height());
    return mean >= litAtLeast ? 1 : mean <= darkAtMost ? 0 : -1;
}

std::optional<quint32> readWord(const QImage &image, int row)
{
    quint32 word = 0;
    for (int column = 0; column < columns; ++column) {
        const int bit = readCell(image, row, column);
        if (bit < 0)
            return std::nullopt;
        word = word << 1 | quint32(bit);
    }
    return word;
}

std::optional<std::pair<int, int>> stickOf(quint32 word)
{
    const int x = int(word >> 16) - stickBias;
    const int y = int(word & 0xFFFF) - stickBias;
    if (x > stickBias || y > stickBias)
        return std::nullopt;
    return std::pair {x, y};
}

} // namespace

ConsoleScreen ConsoleScreen::showing(quint32 frame, const ControllerState &controller)
{
    return {frame, controller.buttons, controller.leftX, controller.leftY, controller.rightX, controller.rightY};
}

QImage ConsoleScreen::draw() const
{
    QImage image(width, height, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, height);
        sky.setColorAt(0, QColor(20, 24, 44));
        sky.setColorAt(1, QColor(44, 20, 52));
        painter.fillRect(image.rect(), sky);
        painter.fillRect(
            QRect(gridX - cell / 2, gridY - cell / 2, (columns + 1) * cell, (rowCount + 1) * cell), QColor(60, 60, 72));

        drawWord(painter, signatureRow, signature, white);
        drawWord(painter, frameRow, frame, white);
        drawWord(painter, inverseFrameRow, ~frame, white);
        for (int column = 0; column < columns; ++column) {
            const int index = columns - 1 - column;
            const bool held = index < int(ControllerState::buttonNames.size()) && (buttons >> index & 1U) != 0;
            // Each button its own colour, so a person can tell them apart.
            painter.fillRect(cellRect(buttonRow, column),
                held ? QColor::fromHsv(index * 360 / int(ControllerState::buttonNames.size()), 200, 255)
                     : QColor(dark));
        }
        drawWord(painter, leftStickRow, stickWord(leftX, leftY), white);
        drawWord(painter, rightStickRow, stickWord(rightX, rightY), white);

        drawNumber(painter, frame);
        drawStick(painter, leftBoxX, leftX, leftY);
        drawStick(painter, rightBoxX, rightX, rightY);
    }
    drawNoise(image, frame);
    return image;
}

QByteArray ConsoleScreen::toJpeg() const
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    draw().save(&buffer, "JPEG", jpegQuality);
    return jpeg;
}

std::optional<ConsoleScreen> ConsoleScreen::read(const QImage &picture)
{
    if (picture.width() != width || picture.height() != height)
        return std::nullopt;
    const QImage image
        = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    std::array<quint32, rowCount> words {};
    for (int row = 0; row < rowCount; ++row) {
        const std::optional<quint32> word = readWord(image, row);
        if (!word)
            return std::nullopt;
        words[static_cast<std::size_t>(row)] = *word;
    }
    const quint32 allButtons = (quint32 {1} << ControllerState::buttonNames.size()) - 1;
    const auto left = stickOf(words[leftStickRow]);
    const auto right = stickOf(words[rightStickRow]);
    if (words[signatureRow] != signature || words[inverseFrameRow] != ~words[frameRow]
        || (words[buttonRow] & ~allButtons) != 0 || !left || !right)
        return std::nullopt;
    return ConsoleScreen {words[frameRow], words[buttonRow], left->first, left->second, right->first, right->second};
}

std::optional<ConsoleScreen> ConsoleScreen::fromJpeg(QByteArrayView jpeg)
{
    QImage image;
    if (!image.loadFromData(jpeg, "JPEG"))
        return std::nullopt;
    return read(image);
}

} // namespace tovrin::sim
