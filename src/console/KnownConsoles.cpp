/*
 * Keeps the list of consoles in memory and writes it whole to the settings after each change. The
 * constructor loads it; from then on learn, rename and forget edit the list, save it and then
 * signal. An entry is told apart by its hardware address when it has one, by its network address
 * otherwise. The current console is held as an index into the list, so whatever moves entries must
 * look after it too; it is not saved and starts at -1.
 */
#include "KnownConsoles.h"

#include "ConsoleLog.h"

#include <QSettings>

namespace tovrin {

namespace {

const QString arrayKey = QStringLiteral("consoles");
const QString hardwareKey = QStringLiteral("hardware");
const QString nameKey = QStringLiteral("name");
const QString addressKey = QStringLiteral("address");
// The one address of settings written before consoles were remembered.
const QString hostKey = QStringLiteral("switchHost");

QString cleanName(const QString &name)
{
    // Simplifying comes before the cut, so outer and repeated white space does not use up the
    // allowed length.
    return name.simplified().left(KnownConsoles::maxNameLength);
}

} // namespace

KnownConsoles::KnownConsoles(QSettings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    load();
}

void KnownConsoles::load()
{
    // A list saved empty still has its size key and counts as listed: forgetting the last console
    // does not bring the old single address back at the next start.
    const bool listed = m_settings.childGroups().contains(arrayKey) || m_settings.contains(arrayKey + u"/size");
    if (!listed) {
        const QString host = m_settings.value(hostKey).toString().trimmed();
        if (!host.isEmpty()) {
            m_consoles.append({HardwareAddress(), defaultName(), host});
            save();
        }
        return;
    }
    const int size = m_settings.beginReadArray(arrayKey);
    // The cap counts entries kept, not read: skipped ones take no place from those after them.
    for (int i = 0; i < size && m_consoles.size() < maxConsoles; ++i) {
        m_settings.setArrayIndex(i);
        Console console;
        console.address = m_settings.value(addressKey).toString().trimmed();
        console.name = cleanName(m_settings.value(nameKey).toString());
        const QString hardware = m_settings.value(hardwareKey).toString();
        if (const auto parsed = HardwareAddress::parse(hardware))
            console.hardware = *parsed;
        else if (!hardware.isEmpty())
            qCWarning(lcConsole, "%s/%d/%s: not a hardware address, left out", qUtf8Printable(arrayKey), i + 1,
                qUtf8Printable(hardwareKey));
        // Without an address there is nothing to link to; a second entry for one console is noise.
        const bool duplicate = std::any_of(m_consoles.cbegin(), m_consoles.cend(), [&](const Console &other) {
            // With a hardware address only that is compared, so two consoles may be listed at one
            // address. Without one the address decides, and the entry is dropped if an earlier
            // one, of whatever hardware, has the same address.
            return (!console.hardware.isNull() && other.hardware == console.hardware)
                || (console.hardware.isNull() && other.address == console.address);
        });
        if (console.address.isEmpty() || duplicate)
            continue;
        if (console.name.isEmpty())
            console.name = defaultName();
        m_consoles.append(console);
    }
    m_settings.endArray();
}

void KnownConsoles::save()
{
    // Removed first, or a list that went from three entries to two would leave the third one's
    // keys behind.
    m_settings.remove(arrayKey);
    m_settings.beginWriteArray(arrayKey, int(m_consoles.size()));
    for (qsizetype i = 0; i < m_consoles.size(); ++i) {
        m_settings.setArrayIndex(int(i));
        const Console &console = m_consoles[i];
        // Unknown hardware is stored as an empty string, which load takes without a warning.
        m_settings.setValue(hardwareKey, console.hardware.isNull() ? QString() : console.hardware.toString());
        m_settings.setValue(nameKey, console.name);
        m_settings.setValue(addressKey, console.address);
    }
    m_settings.endArray();
}

QString KnownConsoles::defaultName() const
{
    // The first free number: forgetting the second of three does not make two "游戏机 3".
    for (int n = 1;; ++n) {
        // Compared with the names in use now, so the loop ends after at most one more try than
        // there are entries.
        const QString name = tr("游戏机 %1").arg(n);
        if (std::none_of(m_consoles.cbegin(), m_consoles.cend(), [&](const Console &c) { return c.name == name; }))
            return name;
    }
}

QStringList KnownConsoles::labels() const
{
    QStringList labels;
    for (const Console &console : m_consoles)
        labels << console.name + u" · " + console.address;
    return labels;
}

QStringList KnownConsoles::names() const
{
    QStringList names;
    for (const Console &console : m_consoles)
        names << console.name;
    return names;
}

int KnownConsoles::indexOf(const QString &address) const
{
    for (qsizetype i = 0; i < m_consoles.size(); ++i) {
        // Compared as plain text: a host name and the numeric address it stands for are different
        // here. The first match wins.
        if (m_consoles[i].address == address)
            return int(i);
    }
    return -1;
}

void KnownConsoles::setCurrent(int index)
{
    if (index == m_current)
        return;
    m_current = index;
    Q_EMIT currentChanged();
}

void KnownConsoles::follow(const QString &address)
{
    // Entries can share an address, and indexOf would pick the first of them: a current one that
    // already matches stays current.
    if (m_current >= 0 && m_current < m_consoles.size() && m_consoles[m_current].address == address)
        return;
    setCurrent(indexOf(address));
}

int KnownConsoles::learn(const QString &address, HardwareAddress hardware)
{
    if (address.isEmpty())
        return -1;
    qsizetype index = -1;
    if (!hardware.isNull()) {
        // Hardware is looked for first, through the whole list, so a console that moved is found
        // even when another entry holds its new address.
        for (qsizetype i = 0; i < m_consoles.size() && index < 0; ++i) {
            if (m_consoles[i].hardware == hardware)
                index = i;
        }
    }
    if (index < 0) {
        for (qsizetype i = 0; i < m_consoles.size() && index < 0; ++i) {
            // An address match counts only if one side has no hardware address. Two known,
            // different ones mean another console has taken over the address, and it gets its own
            // entry.
            if (m_consoles[i].address == address && (m_consoles[i].hardware.isNull() || hardware.isNull()))
                index = i;
        }
    }
    if (index >= 0) {
        Console &console = m_consoles[index];
        // Compared afterwards so that linking again to an unchanged console neither writes the
        // settings nor signals.
        const Console before = console;
        console.address = address;
        if (!hardware.isNull())
            console.hardware = hardware;
        if (console != before) {
            save();
            Q_EMIT changed();
        }
        setCurrent(int(index));
        return int(index);
    }
    // Full: the one remembered first goes.
    if (m_consoles.size() >= maxConsoles)
        m_consoles.removeFirst();
    // The default name is chosen after the oldest entry went, so its number may be used again.
    m_consoles.append({hardware, defaultName(), address});
    save();
    const int before = m_current;
    // Set here rather than through setCurrent, so that whoever handles changed already reads the
    // new entry's index.
    m_current = int(m_consoles.size() - 1);
    Q_EMIT changed();
    if (m_current != before)
        Q_EMIT currentChanged();
    return m_current;
}

void KnownConsoles::rename(int index, const QString &name)
{
    // Cleaned before comparing: a name that differs only in extra white space is no change. A name
    // another console has is accepted.
    const QString clean = cleanName(name);
    if (index < 0 || index >= m_consoles.size() || clean.isEmpty() || clean == m_consoles[index].name)
        return;
    m_consoles[index].name = clean;
    save();
    Q_EMIT changed();
}

void KnownConsoles::forget(int index)
{
    if (index < 0 || index >= m_consoles.size())
        return;
    m_consoles.removeAt(index);
    save();
    // With 1 current, forgetting 0 makes it 0, forgetting 1 makes it -1, and forgetting 2 leaves
    // it. A shifted index is signalled too, though the console is the same.
    const int before = m_current;
    // The list and the index change together: a binding on both reads them once both are right.
    m_current = m_current == index ? -1 : m_current > index ? m_current - 1 : m_current;
    Q_EMIT changed();
    if (m_current != before)
        Q_EMIT currentChanged();
}

} // namespace tovrin
