#pragma once

#include "keyboard/KeyMap.h"
#include "model/PadButton.h"
#include "model/PadState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tovrin {

// What the controller drawing shows of one button: lit or not, its label and its key hint.
// Each instance notifies only when its own button changes, so a press redraws one control and
// not the whole controller.
class ControllerButtonState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tovrin::PadState *pad READ pad WRITE setPad NOTIFY padChanged)
    Q_PROPERTY(tovrin::KeyMap *keymap READ keymap WRITE setKeymap NOTIFY keymapChanged)
    // The protocol name ("A", "ZL", "DUP"), as phones and sys-botbase spell it.
    Q_PROPERTY(QString button READ buttonName WRITE setButtonName NOTIFY buttonChanged)
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(QString label READ label NOTIFY buttonChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)

public:
    explicit ControllerButtonState(QObject *parent = nullptr);

    PadState *pad() const { return m_pad; }
    void setPad(PadState *pad);
    KeyMap *keymap() const { return m_keymap; }
    void setKeymap(KeyMap *keymap);
    QString buttonName() const;
    void setButtonName(const QString &name);

    bool pressed() const { return m_pressed; }
    QString label() const;
    const QString &hint() const { return m_hint; }

Q_SIGNALS:
    void padChanged();
    void keymapChanged();
    void buttonChanged();
    void pressedChanged();
    void hintChanged();

private:
    void refreshPressed();
    void refreshHint();

    QPointer<PadState> m_pad;
    QPointer<KeyMap> m_keymap;
    std::optional<PadButton> m_button;
    bool m_pressed = false;
    QString m_hint;
};

} // namespace tovrin
