#pragma once

#include "keyboard/KeyMap.h"
#include "model/PadState.h"
#include "model/StickSide.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tovrin {

// What the controller drawing shows of one stick: where its knob is, whether it is lit (pushed
// or clicked) and the keys that push it. Notifies only for its own side.
class ControllerStickState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tovrin::PadState *pad READ pad WRITE setPad NOTIFY padChanged)
    Q_PROPERTY(tovrin::KeyMap *keymap READ keymap WRITE setKeymap NOTIFY keymapChanged)
    // "LEFT" or "RIGHT", as sys-botbase spells it.
    Q_PROPERTY(QString side READ sideName WRITE setSideName NOTIFY sideChanged)
    // The merged position: x to the right, y upward, each within -1 to 1.
    Q_PROPERTY(double x READ x NOTIFY pointChanged)
    Q_PROPERTY(double y READ y NOTIFY pointChanged)
    // Off centre, or its click button held.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)

public:
    explicit ControllerStickState(QObject *parent = nullptr);

    PadState *pad() const { return m_pad; }
    void setPad(PadState *pad);
    KeyMap *keymap() const { return m_keymap; }
    void setKeymap(KeyMap *keymap);
    QString sideName() const;
    void setSideName(const QString &name);

    double x() const { return m_point.x; }
    double y() const { return m_point.y; }
    bool active() const { return m_active; }
    const QString &hint() const { return m_hint; }

Q_SIGNALS:
    void padChanged();
    void keymapChanged();
    void sideChanged();
    void pointChanged();
    void activeChanged();
    void hintChanged();

private:
    void refreshState();
    void refreshHint();

    QPointer<PadState> m_pad;
    QPointer<KeyMap> m_keymap;
    std::optional<StickSide> m_side;
    StickPoint m_point;
    bool m_active = false;
    QString m_hint;
};

} // namespace tovrin
