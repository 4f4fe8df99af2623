#pragma once

#include <QObject>
#include <QString>

namespace tovrin {

// What every source of input is to the rest of the program: the keyboard, the phones, the game
// controllers. The application keeps one list of them; keeping the desktop awake, the tray's
// lines and the play tab's cards go through that list, so a new source is its folder, one line
// in AppModel and a card (docs/develop.md, "Adding an input source").
class InputService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)

public:
    using QObject::QObject;

    // Once, when the application has launched: listeners, devices and threads start here.
    virtual void start() = 0;
    // What the source is, for people: "键盘", "手机", "手柄".
    virtual QString displayName() const = 0;
    // The user lets it play (keyboard capture on, controllers allowed, ...).
    virtual bool enabled() const = 0;
    // Input may come from it at any moment (a phone connected, capture on): while linked, that is
    // a game being played, and the desktop stays awake.
    virtual bool active() const = 0;
    // A line for the tray menu about how it is ("2 phones connected"); empty for none.
    virtual QString summary() const = 0;

Q_SIGNALS:
    void enabledChanged();
    void activeChanged();
    void summaryChanged();
};

} // namespace tovrin
