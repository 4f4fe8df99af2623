#pragma once

#include "GamepadService.h"
#include "model/InputServiceFront.h"

#include <QStringList>

namespace tovrin {

// The game controllers' service as the window's thread sees it when it runs on the input path's
// thread: the controllers, the switch and what cannot be read, copied as they change.
class GamepadFront : public InputServiceFront
{
    Q_OBJECT
    Q_PROPERTY(QStringList names READ names NOTIFY controllersChanged)
    Q_PROPERTY(int count READ count NOTIFY controllersChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QStringList unreadable READ unreadable NOTIFY unreadableChanged)
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)

public:
    explicit GamepadFront(GamepadService &service, QObject *parent = nullptr);

    const QStringList &names() const { return m_names; }
    int count() const { return int(m_names.size()); }
    // Sent to the service; enabled() follows once it has taken it.
    void setEnabled(bool enabled);
    const QStringList &unreadable() const { return m_unreadable; }
    bool reading() const { return m_reading; }

Q_SIGNALS:
    void controllersChanged();
    void unreadableChanged();
    void readingChanged();

private:
    QStringList m_names;
    QStringList m_unreadable;
    bool m_reading = false;
};

} // namespace tovrin
