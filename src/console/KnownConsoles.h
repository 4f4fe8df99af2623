#pragma once

#include "HardwareAddress.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QSettings;

namespace tovrin {

// The consoles Tovrin has linked to, remembered by hardware address: a console found again at a
// new address (DHCP) keeps its entry and name, and a person with two consoles, or a friend's at a
// party, picks among them. Saved in the settings as the array "consoles" (hardware, name, address);
// settings from before, with one address ("switchHost") and no list, start the list with it.
class KnownConsoles : public QObject
{
    Q_OBJECT
    // "name · address" for each, in the order they were first linked.
    Q_PROPERTY(QStringList labels READ labels NOTIFY changed)
    Q_PROPERTY(QStringList names READ names NOTIFY changed)
    // The one the session is linked to, or asked to link to; -1 for none.
    Q_PROPERTY(int current READ current NOTIFY currentChanged)

public:
    struct Console
    {
        // Null until the console has been linked since it was added.
        HardwareAddress hardware;
        QString name;
        QString address;

        friend bool operator==(const Console &, const Console &) = default;
    };

    // More would be a list no one reads; hand-edited settings beyond it are cut.
    static constexpr int maxConsoles = 32;
    static constexpr qsizetype maxNameLength = 64;

    // settings outlives this object.
    explicit KnownConsoles(QSettings &settings, QObject *parent = nullptr);

    const QList<Console> &consoles() const { return m_consoles; }
    QStringList labels() const;
    QStringList names() const;
    // The entry for address, -1 for none.
    Q_INVOKABLE int indexOf(const QString &address) const;
    int current() const { return m_current; }
    // The session's address changed: the current console is the one there, if it is not already.
    void follow(const QString &address);

    // The console linked at address, with the hardware address the neighbour table has for it
    // (null when it has none): its entry by hardware address takes the new address; else an entry
    // at that address that has no hardware address yet takes this one; else it is added. Returns
    // its index, and it is the current one.
    int learn(const QString &address, HardwareAddress hardware);
    // Trimmed and cut to maxNameLength; an empty name keeps the old one.
    Q_INVOKABLE void rename(int index, const QString &name);
    Q_INVOKABLE void forget(int index);

Q_SIGNALS:
    void changed();
    void currentChanged();

private:
    void load();
    void save();
    QString defaultName() const;
    void setCurrent(int index);

    QSettings &m_settings;
    QList<Console> m_consoles;
    int m_current = -1;
};

} // namespace tovrin
