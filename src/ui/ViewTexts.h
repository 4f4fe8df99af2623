#pragma once

#include "app/AppModel.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// Every text rule of the views, as pure functions of plain inputs: QML passes the services'
// properties in, so a binding re-evaluates exactly when one of them changes, and tests read the
// rules without a window. Key names depend on the key map's namesRevision for the same reason.
class ViewTexts : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON

public:
    // The colour a status dot or line shows; Theme.color() maps it.
    enum StatusColor { Secondary, Green, Yellow, Red, Orange };
    Q_ENUM(StatusColor)

    explicit ViewTexts(QObject *parent = nullptr) : QObject(parent) { }

    // The link bar's line, which always says what is going on; discoverMessage is null or text.
    Q_INVOKABLE QString linkSubtitle(bool linked, tovrin::AppModel::LinkStep step, const tovrin::ConsoleStatus &status,
        const QString &host, const QVariant &discoverMessage, bool capturing, const QString &chord) const;
    // Orange rather than secondary: linked, not in a link attempt, and the console unreachable.
    Q_INVOKABLE bool linkSubtitleOrange(
        bool linked, tovrin::AppModel::LinkStep step, const tovrin::ConsoleStatus &status) const;

    Q_INVOKABLE QString consoleText(const tovrin::ConsoleStatus &status, const QString &host) const;
    // Yellow while connecting, green while connected, red otherwise.
    Q_INVOKABLE tovrin::ViewTexts::StatusColor consoleColor(const tovrin::ConsoleStatus &status) const;
    // version: null or text, as the session gives it; the game by name, or by title when the
    // console gave no name; neither when none runs.
    Q_INVOKABLE QString consoleDetail(const QVariant &version, const QString &gameName, const QString &titleID) const;
    // Trims spaces and tabs, not line breaks.
    Q_INVOKABLE QString trimmedHost(const QString &field) const;

    Q_INVOKABLE QString switchLabel(bool capturing) const;
    Q_INVOKABLE QString chordHint(const QString &chord) const;
    Q_INVOKABLE QString captureExplanation(bool systemWide, bool heldElsewhere) const;
    // backend: the running system-wide backend's name, or empty for none.
    Q_INVOKABLE QString backendText(const QString &backend) const;
    // What the permission dialog shows: where the rule goes and the rule as installed.
    Q_INVOKABLE QString udevRule() const;

    Q_INVOKABLE QString phonesText(int phones) const;

    // A button's label on the controller drawing ("A", "+", "−").
    Q_INVOKABLE QString buttonLabel(const QString &button) const;

    // The chord that toggles capture, by name ("Ctrl+`").
    Q_INVOKABLE QString chord(int key, qulonglong modifiers, qint64 namesRevision) const;
    // The keys bound to a button ("A", "ZL", as sys-botbase spells it), ascending, by name, joined
    // with "/"; empty when none is bound.
    Q_INVOKABLE QString buttonKeys(
        const tovrin::KeyMap::Bindings &bindings, const QString &button, qint64 namesRevision) const;
    // A stick's four directions ("LEFT", "RIGHT") in the order up, down, left, right, joined with
    // a space. Unbound directions keep their place, so "W S  " means only up and down are bound;
    // nothing at all bound gives the empty text.
    Q_INVOKABLE QString stickKeys(
        const tovrin::KeyMap::Bindings &bindings, const QString &side, qint64 namesRevision) const;

    // The keys bound to action, ascending, by name on layout, joined with "/".
    static QString actionKeys(const KeyMap::Bindings &bindings, PadAction action, const KeyLayout &layout);
    static QString stickKeys(const KeyMap::Bindings &bindings, StickSide side, const KeyLayout &layout);
};

} // namespace tovrin
