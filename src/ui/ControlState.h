#pragma once

#include "keyboard/KeyMap.h"
#include "model/PadState.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace tovrin {

// Base of the controller drawing's per-control states: the pad and key map they read, and the
// key hint under the control. Each state recomputes only for its own control.
class ControlState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tovrin::PadState *pad READ pad WRITE setPad NOTIFY padChanged)
    Q_PROPERTY(tovrin::KeyMap *keymap READ keymap WRITE setKeymap NOTIFY keymapChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)

public:
    PadState *pad() const { return m_pad; }
    void setPad(PadState *pad);
    KeyMap *keymap() const { return m_keymap; }
    void setKeymap(KeyMap *keymap);
    const QString &hint() const { return m_hint; }

Q_SIGNALS:
    void padChanged();
    void keymapChanged();
    void hintChanged();

protected:
    explicit ControlState(QObject *parent) : QObject(parent) { }

    // Connects the pad signals the control follows to refreshState().
    virtual void followPad(PadState &pad) = 0;
    virtual void refreshState() = 0;
    // The hint for the control as the key map stands; empty without one.
    virtual QString hintFor(const KeyMap &keymap) const = 0;
    void refreshHint();

    QPointer<PadState> m_pad;
    QPointer<KeyMap> m_keymap;

private:
    QString m_hint;
};

} // namespace tovrin
