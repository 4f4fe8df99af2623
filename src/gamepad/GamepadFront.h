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
    // The button that plays as a turbo series, by its place in allPadButtons (-1: none).
    Q_PROPERTY(int turboButton READ turboButton WRITE setTurboButton NOTIFY turboButtonChanged)
    Q_PROPERTY(int turboRate READ turboRate WRITE setTurboRate NOTIFY turboRateChanged)

public:
    explicit GamepadFront(GamepadService &service, QObject *parent = nullptr);

    const QStringList &names() const { return m_names; }
    int count() const { return int(m_names.size()); }
    // Sent to the service; enabled() follows once it has taken it.
    void setEnabled(bool enabled);
    const QStringList &unreadable() const { return m_unreadable; }
    bool reading() const { return m_reading; }
    int turboButton() const { return m_turbo.first; }
    int turboRate() const { return m_turbo.second; }
    // Sent to the service; the properties follow once it has taken them.
    void setTurboButton(int button);
    void setTurboRate(int rate);
    // The button labels the turbo choice offers, after "none", in allPadButtons' order.
    Q_INVOKABLE static QStringList buttonLabels();

Q_SIGNALS:
    void controllersChanged();
    void unreadableChanged();
    void readingChanged();
    void turboButtonChanged();
    void turboRateChanged();

private:
    QStringList m_names;
    QStringList m_unreadable;
    bool m_reading = false;
    std::pair<int, int> m_turbo {-1, 10};
};

} // namespace tovrin
