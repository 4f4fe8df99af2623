#include "CaptureCardState.h"

#include "keyboard/KeyNames.h"
#ifdef TOVRIN_HAVE_EVDEV
#include "keyboard/backends/evdev/KeyboardPermission.h"
#endif

namespace tovrin {

QString CaptureCardState::switchLabel(bool capturing)
{
    return capturing ? tr("正在用键盘玩") : tr("键盘接管已关闭");
}

QString CaptureCardState::chordHint(const QString &chord)
{
    return tr("按 %1 开关").arg(chord);
}

QString CaptureCardState::explanation(bool systemWide, bool heldElsewhere)
{
    if (systemWide && heldElsewhere)
        return tr("键盘被其他程序占用。另一个程序（如 keyd、input-remapper）独占了键盘，关掉它后会自动接上。");
    return systemWide ? tr("在任何应用里都能用。接管时，映射到手柄的键不会再打进其他应用；Super 快捷键照常可用。")
                      : tr("现在只有Tovrin在最前面时键盘才有效。开启键盘权限后，切到别的窗口也能玩。");
}

QString CaptureCardState::backendText(const QString &backend)
{
    if (backend == u"evdev")
        return tr("当前方式：键盘设备（evdev），任何桌面都可用");
    if (backend == u"x11")
        return tr("当前方式：X11 全局接管");
    if (backend.isEmpty())
        return tr("当前方式：仅在Tovrin窗口里");
    return tr("当前方式：%1").arg(backend);
}

CaptureCardState::CaptureCardState(QObject *parent) : ModelState(parent)
{
    refresh();
}

void CaptureCardState::watchModel(AppModel &model)
{
    follow(model.keyboard(), &KeyboardCapture::capturingChanged);
    follow(model.keyboard(), &KeyboardCapture::tapChanged);
    follow(model.keyboard(), &KeyboardCapture::heldElsewhereChanged);
    follow(model.keymap(), &KeyMap::toggleKeyChanged);
    follow(model.keymap(), &KeyMap::toggleModifiersChanged);
    follow(model.keymap(), &KeyMap::namesChanged);
#ifdef TOVRIN_HAVE_EVDEV
    if (KeyboardPermission *permission = model.keyboardPermission()) {
        follow(permission, &KeyboardPermission::busyChanged);
        follow(permission, &KeyboardPermission::finished, [this](bool, const QString &message) {
            if (message == m_installMessage)
                return;
            m_installMessage = message;
            Q_EMIT changed();
        });
    }
#endif
}

void CaptureCardState::refresh()
{
    Shown shown;
    shown.capturing = m_model && m_model->keyboard()->capturing();
    shown.systemWide = m_model && m_model->keyboard()->hasTap();
    QString chord;
    if (m_model)
        chord = KeyNames::chord(m_model->keymap()->toggleKey(), m_model->keymap()->toggleModifiers());
    shown.switchLabel = switchLabel(shown.capturing);
    shown.chordHint = chordHint(chord);
    shown.heldElsewhere = m_model && m_model->keyboard()->heldElsewhere();
    shown.explanation = explanation(shown.systemWide, shown.heldElsewhere);
    const CaptureBackend *tap = m_model ? m_model->keyboard()->tap() : nullptr;
    shown.backendText = backendText(tap ? tap->name() : QString());
#ifdef TOVRIN_HAVE_EVDEV
    if (const KeyboardPermission *permission = m_model ? m_model->keyboardPermission() : nullptr) {
        shown.canInstall = true;
        shown.installing = permission->busy();
    }
#endif
    assignAndNotify(this, m_shown, std::move(shown), &CaptureCardState::changed);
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

void CaptureCardState::installPermission()
{
    if (!m_model)
        return;
    m_model->keyboard()->watchTrust();
#ifdef TOVRIN_HAVE_EVDEV
    if (KeyboardPermission *permission = m_model->keyboardPermission())
        permission->install();
#endif
}

} // namespace tovrin
