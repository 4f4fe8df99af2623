#pragma once

#include "ControlState.h"
#include "model/PadButton.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tovrin {

// What the controller drawing shows of one button: lit or not, its label and its key hint.
// Each instance notifies only when its own button changes, so a press redraws one control and
// not the whole controller.
class ControllerButtonState : public ControlState
{
    Q_OBJECT
    QML_ELEMENT
    // The protocol name ("A", "ZL", "DUP"), as phones and sys-botbase spell it.
    Q_PROPERTY(QString button READ buttonName WRITE setButtonName NOTIFY buttonChanged)
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(QString label READ label NOTIFY buttonChanged)

public:
    explicit ControllerButtonState(QObject *parent = nullptr);

    QString buttonName() const;
    void setButtonName(const QString &name);

    bool pressed() const { return m_pressed; }
    QString label() const;

Q_SIGNALS:
    void buttonChanged();
    void pressedChanged();

private:
    void followPad(PadState &pad) override;
    void refreshState() override;
    QString hintFor(const KeyMap &keymap) const override;

    std::optional<PadButton> m_button;
    bool m_pressed = false;
};

} // namespace tovrin
