#pragma once

#include "KeyMapRows.h"
#include "app/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QKeyEvent;

namespace tovrin {

// The key-map editor's state and its recorder: which target waits for a key, the sections of
// action rows, the chord, and the presets. While a target waits, an application-wide event
// filter takes the next key press of any of our windows, and keyboard capture steps aside so
// that it lets every key through. Destroying the editor stops the recording.
class KeyMapEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tovrin::AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    // "按钮", the two sticks, "其他": each a KeyMapRows.
    Q_PROPERTY(QList<QObject *> sections READ sectionObjects CONSTANT)
    // Preset labels, in the order applyPreset() takes them.
    Q_PROPERTY(QStringList presets READ presets CONSTANT)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(bool recordingToggle READ recordingToggle NOTIFY recordingChanged)
    // The recording action's place in PadAction::allCases(); -1 when no action records.
    Q_PROPERTY(int recordingAction READ recordingAction NOTIFY recordingChanged)
    Q_PROPERTY(int recordingMacro READ recordingMacro NOTIFY recordingChanged)
    // The macro whose keys macroChips shows, by id (0: none).
    Q_PROPERTY(int macro READ macro WRITE setMacro NOTIFY macroChanged)
    // Its keys in the edited map, each a map of "code" and its display "name".
    Q_PROPERTY(QVariantList macroChips READ macroChips NOTIFY macroChipsChanged)
    // The rate a button's keys take when turbo is switched on for it, and that every turbo button
    // of the edited map takes when it changes; the map's own when it has a turbo button.
    Q_PROPERTY(int turboRate READ turboRate WRITE setTurboRate NOTIFY turboRateChanged)

public:
    // What the next key goes to: an action, or the chord that switches capture when empty.
    struct Target
    {
        std::optional<PadAction> action;

        static Target toggle() { return {}; }
        static Target of(PadAction action) { return {action}; }
        bool isToggle() const { return !action; }
        friend bool operator==(const Target &, const Target &) = default;
    };

    explicit KeyMapEditor(QObject *parent = nullptr);
    ~KeyMapEditor() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    const QList<KeyMapRows *> &sections() const { return m_sections; }
    QStringList presets() const;
    const std::optional<Target> &target() const { return m_target; }
    bool recording() const { return m_target.has_value(); }
    bool recordingToggle() const { return m_target && m_target->isToggle(); }
    int recordingAction() const;

    // Ends any recording first; one target records at a time.
    void startRecording(Target target);
    Q_INVOKABLE void recordToggle() { startRecording(Target::toggle()); }
    Q_INVOKABLE void recordAction(int actionId);
    Q_INVOKABLE void stopRecording();
    // A key for a macro, by its id; the macro that records one, 0 for none.
    Q_INVOKABLE void recordMacro(int id);
    int recordingMacro() const;
    int macro() const { return m_macro; }
    void setMacro(int id);
    QVariantList macroChips() const;
    // Takes a key for the recording target. For the chord a lone modifier keeps the recording
    // going, and a chord without modifiers takes the key away from its action; an action takes
    // the key alone, whatever modifiers were held.
    void commit(quint16 keyCode, quint64 flags);

    Q_INVOKABLE void unbind(int keyCode);
    // The action's keys play it as a turbo series, or plainly again; only for buttons.
    Q_INVOKABLE void setTurbo(int actionId, bool on);
    int turboRate() const;
    void setTurboRate(int rate);
    // Replaces every binding with the preset's table; the chord stays.
    void applyPreset(KeyMap::Preset preset);
    Q_INVOKABLE void applyPreset(int index);

Q_SIGNALS:
    void modelChanged();
    void recordingChanged();
    void turboRateChanged();
    void macroChanged();
    void macroChipsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QObject *> sectionObjects() const;
    bool keyPress(const QKeyEvent &event);
    void setTarget(const std::optional<Target> &target);
    void showTurboRate();

    QPointer<AppModel> m_model;
    QList<KeyMapRows *> m_sections;
    std::optional<Target> m_target;
    bool m_filtering = false;
    // Until the map has a turbo button of its own.
    int m_turboRate = 10;
    QMetaObject::Connection m_turboWatch;
    int m_shownTurboRate = 10;
    int m_macro = 0;
    QVariantList m_shownMacroChips;
    void showMacroChips();
};

} // namespace tovrin
