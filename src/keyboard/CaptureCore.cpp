#include "CaptureCore.h"

#include "CapturePolicy.h"
#include "KeyMap.h"
#include "KeyNames.h"
#include "model/PadInput.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

CaptureCore::CaptureCore(const KeyMap &keymap, PadInput &pad) : m_keymap(keymap), m_pad(pad)
{ }

void CaptureCore::setCapturing(bool capturing)
{
    if (m_capturing == capturing)
        return;
    m_capturing = capturing;
    if (!capturing)
        reset();
}

void CaptureCore::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    // No release counts while the editor records, so a key let go meanwhile would stay down on
    // the console; start the recording from a clean keyboard instead.
    if (recording && !m_held.isEmpty())
        reset();
}

void CaptureCore::reset()
{
    // A macro held by its key would otherwise play on: its trigger comes up with the keys.
    for (quint16 key : std::exchange(m_held, {})) {
        if (const auto action = m_keymap.action(key); action && action->kind() == PadAction::Kind::macro)
            m_pad.triggerMacro(action->macroId(), false);
    }
    m_pad.releaseAll(InputSource::keyboard());
}

bool CaptureCore::handle(const KeyEvent &event)
{
    if (KeyNames::modifierFlag(event.keyCode)) {
        modifier(event.keyCode, event.flags);
        return false;
    }
    return key(event.keyCode, event.kind != KeyEvent::Kind::up, event.kind == KeyEvent::Kind::repeat, event.flags,
        event.routed);
}

bool CaptureCore::key(quint16 keyCode, bool down, bool repeating, quint64 flags, KeyEvent::Routed routed)
{
    if (m_recording)
        return false;
    if (keyCode == m_keymap.toggleKey() && (flags & EventFlags::chordMask) == m_keymap.toggleModifiers()) {
        if (down && !repeating)
            setCapturing(!m_capturing);
        return true;
    }
    // A key the keyboard's own thread passed to the desktop never plays, and one it swallowed is
    // never lost, even when capture switched here before the event arrived.
    const bool capturing = down && !repeating && routed != KeyEvent::Routed::unknown
        ? routed == KeyEvent::Routed::swallowed
        : m_capturing;
    // A key that went down before capture began, or with Super, comes up where it went down.
    if (!down || !capturing) {
        if (down || !removeHeld(keyCode))
            return false;
        if (const auto action = m_keymap.action(keyCode))
            apply(*action);
        return true;
    }

    // Super shortcuts always reach the application in front.
    if (flags & EventFlags::command)
        return false;
    if (!m_keymap.action(keyCode))
        return false;
    if (repeating)
        return true;
    syncRevision();
    const auto action = m_keymap.action(keyCode);
    if (!action || !insertHeld(keyCode))
        return true;
    apply(*action);
    return true;
}

void CaptureCore::modifier(quint16 keyCode, quint64 flags)
{
    if (!m_capturing || m_recording || !m_keymap.action(keyCode))
        return;
    const auto flag = KeyNames::modifierFlag(keyCode);
    if (!flag)
        return;
    if (flags & *flag) {
        syncRevision();
        const auto action = m_keymap.action(keyCode);
        if (!action || !insertHeld(keyCode))
            return;
        apply(*action);
    } else {
        if (!removeHeld(keyCode))
            return;
        if (const auto action = m_keymap.action(keyCode))
            apply(*action);
    }
}

void CaptureCore::syncRevision()
{
    if (m_heldRevision == m_keymap.revision())
        return;
    m_heldRevision = m_keymap.revision();
    reset();
}

void CaptureCore::apply(PadAction action)
{
    if (action.kind() == PadAction::Kind::stick || action.kind() == PadAction::Kind::slow) {
        updateSticks();
        return;
    }
    // A button or macro bound to several keys stays down until the last of them comes up.
    const bool anyHeld = std::any_of(m_held.cbegin(), m_held.cend(), [&](quint16 key) {
        const auto bound = m_keymap.action(key);
        return bound && *bound == action;
    });
    const PadButton button = action.padButton();
    if (action.kind() == PadAction::Kind::macro)
        m_pad.triggerMacro(action.macroId(), anyHeld);
    else if (action.turboRate() > 0 && anyHeld)
        m_pad.pressTurbo(button, InputSource::keyboard(), action.turboRate());
    else if (action.turboRate() > 0)
        m_pad.releaseTurbo(button, InputSource::keyboard());
    else if (anyHeld)
        m_pad.press(button, InputSource::keyboard());
    else
        m_pad.release(button, InputSource::keyboard());
}

void CaptureCore::updateSticks()
{
    StickPoint vectors[2];
    bool slow = false;
    for (quint16 key : m_held) {
        const auto action = m_keymap.action(key);
        if (!action)
            continue;
        if (action->kind() == PadAction::Kind::slow) {
            slow = true;
        } else if (action->kind() == PadAction::Kind::stick) {
            StickPoint &vector = vectors[static_cast<std::size_t>(action->side())];
            switch (action->direction()) {
            case StickDirection::up:
                vector.y += 1;
                break;
            case StickDirection::down:
                vector.y -= 1;
                break;
            case StickDirection::left:
                vector.x -= 1;
                break;
            case StickDirection::right:
                vector.x += 1;
                break;
            }
        }
    }
    // Every push, diagonals included, has exactly the full length, or half of it while slow.
    const double scale = slow ? 0.5 : 1.0;
    for (StickSide side : allStickSides) {
        StickPoint vector = vectors[static_cast<std::size_t>(side)];
        const double squared = vector.x * vector.x + vector.y * vector.y;
        if (squared > 0) {
            const double factor = scale / std::sqrt(squared);
            vector.x *= factor;
            vector.y *= factor;
        }
        m_pad.setStick(side, vector, InputSource::keyboard());
    }
}

bool CaptureCore::insertHeld(quint16 keyCode)
{
    if (std::find(m_held.cbegin(), m_held.cend(), keyCode) != m_held.cend())
        return false;
    m_held.append(keyCode);
    return true;
}

bool CaptureCore::removeHeld(quint16 keyCode)
{
    const auto it = std::find(m_held.begin(), m_held.end(), keyCode);
    if (it == m_held.end())
        return false;
    m_held.erase(it);
    return true;
}

} // namespace tovrin
