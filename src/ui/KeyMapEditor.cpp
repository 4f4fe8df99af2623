#include "KeyMapEditor.h"

#include "model/PadTurbo.h"

#include "keyboard/KeyNames.h"
#include "keyboard/backends/focus/FocusCaptureBackend.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace tovrin {

namespace {

QList<PadAction> buttonActions()
{
    QList<PadAction> actions;
    for (const PadButton button : allPadButtons)
        actions.append(PadAction::button(button));
    return actions;
}

QList<PadAction> stickActions(StickSide side)
{
    QList<PadAction> actions;
    for (const StickDirection direction : allStickDirections)
        actions.append(PadAction::stick(side, direction));
    return actions;
}

} // namespace

KeyMapEditor::KeyMapEditor(QObject *parent) : QObject(parent)
{
    m_sections.append(new KeyMapRows(tr("按钮"), buttonActions(), this));
    for (const StickSide side : allStickSides)
        m_sections.append(new KeyMapRows(label(side), stickActions(side), this));
    m_sections.append(new KeyMapRows(tr("其他"), {PadAction::slow()}, this));
}

KeyMapEditor::~KeyMapEditor()
{
    // The page going away ends the recording, or capture would keep letting every key through.
    stopRecording();
    for (KeyMapRows *rows : std::as_const(m_sections))
        rows->setKeyMap(nullptr);
}

void KeyMapEditor::setModel(AppModel *model)
{
    if (model == m_model)
        return;
    stopRecording();
    m_model = model;
    KeyMap *keymap = model ? model->keymap() : nullptr;
    for (KeyMapRows *rows : std::as_const(m_sections))
        rows->setKeyMap(keymap);
    disconnect(m_turboWatch);
    if (keymap) {
        // The shown rate is the edited map's: it follows edits and a switch between maps.
        m_turboWatch = connect(keymap, &KeyMap::bindingsChanged, this, [this] {
            showTurboRate();
            showMacroChips();
        });
    }
    showTurboRate();
    showMacroChips();
    Q_EMIT modelChanged();
}

QList<QObject *> KeyMapEditor::sectionObjects() const
{
    return {m_sections.cbegin(), m_sections.cend()};
}

QStringList KeyMapEditor::presets() const
{
    QStringList labels;
    for (const KeyMap::Preset preset : KeyMap::allPresets)
        labels.append(KeyMap::label(preset));
    return labels;
}

int KeyMapEditor::recordingAction() const
{
    if (!m_target || !m_target->action)
        return -1;
    return int(PadAction::allCases().indexOf(*m_target->action));
}

void KeyMapEditor::startRecording(Target target)
{
    // Straight from one target to the next: stopping in between would have a system-wide
    // backend grab every mapped key again only to let go of them at once.
    setTarget(target);
}

void KeyMapEditor::recordAction(int actionId)
{
    const QList<PadAction> all = PadAction::allCases();
    if (actionId >= 0 && actionId < all.size())
        startRecording(Target::of(all.at(actionId)));
}

void KeyMapEditor::recordMacro(int id)
{
    if (id > 0)
        startRecording(Target::of(PadAction::macro(id)));
}

int KeyMapEditor::recordingMacro() const
{
    return m_target && m_target->action ? m_target->action->macroId() : 0;
}

void KeyMapEditor::setMacro(int id)
{
    if (id == m_macro)
        return;
    m_macro = id;
    Q_EMIT macroChanged();
    showMacroChips();
}

void KeyMapEditor::showMacroChips()
{
    QVariantList chips = macroChips();
    if (chips == m_shownMacroChips)
        return;
    m_shownMacroChips = std::move(chips);
    Q_EMIT macroChipsChanged();
}

QVariantList KeyMapEditor::macroChips() const
{
    QVariantList chips;
    if (!m_model || m_macro <= 0)
        return chips;
    for (const quint16 key : m_model->keymap()->keys(PadAction::macro(m_macro)))
        chips.append(QVariantMap {{QStringLiteral("code"), int(key)}, {QStringLiteral("name"), KeyNames::name(key)}});
    return chips;
}

void KeyMapEditor::stopRecording()
{
    setTarget(std::nullopt);
}

void KeyMapEditor::commit(quint16 keyCode, quint64 flags)
{
    KeyMap *keymap = m_model ? m_model->keymap() : nullptr;
    if (!m_target || !keymap) {
        stopRecording();
        return;
    }
    if (m_target->isToggle()) {
        // The chord is modifiers held, then a key: a modifier alone only starts it.
        if (KeyNames::modifierFlag(keyCode))
            return;
        const quint64 modifiers = flags & EventFlags::chordMask;
        // A bare chord key must do nothing else while capture is on.
        if (modifiers == 0)
            keymap->unbind(keyCode);
        keymap->setToggleKey(keyCode);
        keymap->setToggleModifiers(modifiers);
    } else {
        keymap->bind(keyCode, *m_target->action);
    }
    stopRecording();
}

void KeyMapEditor::unbind(int keyCode)
{
    if (m_model && keyCode >= 0 && keyCode <= 0xFFFF)
        m_model->keymap()->unbind(quint16(keyCode));
}

void KeyMapEditor::setTurbo(int actionId, bool on)
{
    const QList<PadAction> actions = PadAction::allCases();
    if (!m_model || actionId < 0 || actionId >= actions.size())
        return;
    const PadAction action = actions.at(actionId);
    if (action.kind() == PadAction::Kind::button)
        m_model->keymap()->setTurbo(action.padButton(), on ? turboRate() : 0);
}

int KeyMapEditor::turboRate() const
{
    if (m_model) {
        for (PadButton button : allPadButtons) {
            if (const int rate = m_model->keymap()->turboRate(button); rate > 0)
                return rate;
        }
    }
    return m_turboRate;
}

void KeyMapEditor::setTurboRate(int rate)
{
    rate = std::clamp(rate, PadTurbo::minRate, PadTurbo::maxRate);
    m_turboRate = rate;
    if (m_model) {
        KeyMap *keymap = m_model->keymap();
        for (PadButton button : allPadButtons) {
            if (keymap->turboRate(button) > 0)
                keymap->setTurbo(button, rate);
        }
    }
    showTurboRate();
}

void KeyMapEditor::showTurboRate()
{
    const int rate = turboRate();
    if (rate == m_shownTurboRate)
        return;
    m_shownTurboRate = rate;
    Q_EMIT turboRateChanged();
}

void KeyMapEditor::applyPreset(KeyMap::Preset preset)
{
    if (!m_model)
        return;
    KeyMap *keymap = m_model->keymap();
    keymap->setBindings(KeyMap::preset(preset));
    keymap->save();
}

void KeyMapEditor::applyPreset(int index)
{
    if (index >= 0 && index < int(KeyMap::allPresets.size()))
        applyPreset(KeyMap::allPresets[size_t(index)]);
}

bool KeyMapEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_target)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taking the override keeps our own shortcuts from firing, so the press itself follows.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // The window gets each press before passing it on to its items; take it there, once.
        if (!watched->isWindowType())
            return false;
        return keyPress(static_cast<const QKeyEvent &>(*event));
    default:
        // Releases, modifiers going up among them, pass.
        return false;
    }
}

bool KeyMapEditor::keyPress(const QKeyEvent &event)
{
    const std::optional<quint16> keyCode = FocusCaptureBackend::macKeyCode(event);
    if (keyCode == MacKey::escape || (!keyCode && event.key() == Qt::Key_Escape)) {
        stopRecording();
        return true;
    }
    // A key with no code of its own can never be bound; it does what it always does.
    if (!keyCode)
        return false;
    // A repeat comes from a key held since before the recording began, which was not chosen.
    if (event.isAutoRepeat())
        return true;
    commit(*keyCode, FocusCaptureBackend::flags(event.modifiers()));
    return true;
}

void KeyMapEditor::setTarget(const std::optional<Target> &target)
{
    if (target == m_target)
        return;
    m_target = target;
    QCoreApplication *application = QCoreApplication::instance();
    if (m_target && !m_filtering && application) {
        application->installEventFilter(this);
        m_filtering = true;
    } else if (!m_target && m_filtering) {
        if (application)
            application->removeEventFilter(this);
        m_filtering = false;
    }
    if (m_model)
        m_model->keyboard()->setRecording(m_target.has_value());
    Q_EMIT recordingChanged();
}

} // namespace tovrin
