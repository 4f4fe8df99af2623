#pragma once

#include "ControlState.h"
#include "model/StickSide.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tovrin {

// What the controller drawing shows of one stick: where its knob is, whether it is lit (pushed
// or clicked) and the keys that push it. Notifies only for its own side.
class ControllerStickState : public ControlState
{
    Q_OBJECT
    QML_ELEMENT
    // "LEFT" or "RIGHT", as sys-botbase spells it.
    Q_PROPERTY(QString side READ sideName WRITE setSideName NOTIFY sideChanged)
    // The merged position: x to the right, y upward, each within -1 to 1.
    Q_PROPERTY(double x READ x NOTIFY pointChanged)
    Q_PROPERTY(double y READ y NOTIFY pointChanged)
    // Off centre, or its click button held.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    explicit ControllerStickState(QObject *parent = nullptr);

    QString sideName() const;
    void setSideName(const QString &name);

    double x() const { return m_point.x; }
    double y() const { return m_point.y; }
    bool active() const { return m_active; }

Q_SIGNALS:
    void sideChanged();
    void pointChanged();
    void activeChanged();

private:
    void followPad(PadState &pad) override;
    void refreshState() override;
    QString hintFor(const KeyMap &keymap) const override;

    std::optional<StickSide> m_side;
    StickPoint m_point;
    bool m_active = false;
};

} // namespace tovrin
