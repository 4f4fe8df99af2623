#include "CaptureCardState.h"

#include "keyboard/KeyNames.h"

namespace tovrin {

QString CaptureCardState::switchLabel(bool capturing)
{
    return capturing ? tr("正在用键盘玩") : tr("键盘接管已关闭");
}

QString CaptureCardState::chordHint(const QString &chord)
{
    return tr("按 %1 开关").arg(chord);
}

QString CaptureCardState::explanation(bool systemWide)
{
    return systemWide ? tr("在任何应用里都能用。接管时，映射到手柄的键不会再打进其他应用；Super 快捷键照常可用。")
                      : tr("现在只有Tovrin在最前面时键盘才有效。开启键盘权限后，切到别的窗口也能玩。");
}

CaptureCardState::CaptureCardState(QObject *parent) : ModelState(parent)
{
    refresh();
}

void CaptureCardState::watchModel(AppModel &model)
{
    follow(model.keyboard(), &KeyboardCapture::capturingChanged);
    follow(model.keyboard(), &KeyboardCapture::tapChanged);
    follow(model.keymap(), &KeyMap::toggleKeyChanged);
    follow(model.keymap(), &KeyMap::toggleModifiersChanged);
}

void CaptureCardState::refresh()
{
    const bool capturing = m_model && m_model->keyboard()->capturing();
    const bool systemWide = m_model && m_model->keyboard()->hasTap();
    QString chord;
    if (m_model)
        chord = KeyNames::chord(m_model->keymap()->toggleKey(), m_model->keymap()->toggleModifiers());
    const QString label = switchLabel(capturing);
    const QString hint = chordHint(chord);
    const QString text = explanation(systemWide);
    if (capturing == m_capturing && systemWide == m_systemWide && label == m_switchLabel && hint == m_chordHint
        && text == m_explanation)
        return;
    m_capturing = capturing;
    m_systemWide = systemWide;
    m_switchLabel = label;
    m_chordHint = hint;
    m_explanation = text;
    Q_EMIT changed();
}

void CaptureCardState::setCapturing(bool capturing)
{
    if (m_model)
        m_model->keyboard()->setCapturing(capturing);
}

void CaptureCardState::watchPermission()
{
    if (m_model)
        m_model->keyboard()->watchTrust();
}

} // namespace tovrin
