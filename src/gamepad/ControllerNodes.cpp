/*
 * Walks the event* entries of a sysfs directory and names those whose key mask has a joystick or
 * gamepad button but whose device node the caller's predicate rejects. The cheap mask test comes
 * first, then the node, and the name is read only for a device that is reported. Both directories
 * and the predicate are parameters, with canRead() fitting the last.
 */
#include "ControllerNodes.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace tovrin {

namespace {

// BTN_JOYSTICK and BTN_GAMEPAD in <linux/input-event-codes.h>.
constexpr int btnJoystick = 0x120;
constexpr int btnGamepad = 0x130;

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

} // namespace

bool hasCapability(QByteArrayView mask, int bit)
{
    const QList<QByteArray> words = mask.toByteArray().simplified().split(' ');
    constexpr int wordBits = sizeof(long) * 8;
    // Counts from the last word, which holds bit 0. With a 64-bit long, bit 0x130 (304) is bit 48
    // of the fifth word from the end; a shorter mask gives a negative index.
    const qsizetype word = words.size() - 1 - bit / wordBits;
    if (bit < 0 || word < 0 || words.first().isEmpty())
        return false;
    bool ok = false;
    const qulonglong value = words[word].toULongLong(&ok, 16);
    return ok && (value >> (bit % wordBits) & 1) != 0;
}

QStringList unreadableControllers(
    const QString &sysInput, const QString &devInput, const std::function<bool(const QString &)> &readable)
{
    QStringList names;
    const QDir sys(sysInput);
    const QStringList events = sys.entryList({QStringLiteral("event*")}, QDir::Dirs | QDir::System, QDir::Name);
    for (const QString &event : events) {
        const QByteArray keys = readSmall(sys.filePath(event + QStringLiteral("/device/capabilities/key")));
        if (!hasCapability(keys, btnJoystick) && !hasCapability(keys, btnGamepad))
            continue;
        const QString node = QDir(devInput).filePath(event);
        if (!QFile::exists(node) || readable(node))
            continue;
        names << QString::fromUtf8(readSmall(sys.filePath(event + QStringLiteral("/device/name")))).trimmed();
    }
    return names;
}

bool canRead(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

} // namespace tovrin
