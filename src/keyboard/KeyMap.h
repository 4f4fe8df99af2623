#pragma once

#include "KeyCodes.h"
#include "model/PadAction.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QSettings;

namespace tovrin {

// Which keys play which controller actions, and the chord that switches keyboard capture on and
// off. Every edit of the bindings ends in save(), which bumps revision so that capture notices.
class KeyMap : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tovrin::KeyMap::Bindings bindings READ bindings WRITE setBindings NOTIFY bindingsChanged)
    Q_PROPERTY(int toggleKey READ toggleKeyValue WRITE setToggleKeyValue NOTIFY toggleKeyChanged)
    Q_PROPERTY(qulonglong toggleModifiers READ toggleModifiers WRITE setToggleModifiers NOTIFY toggleModifiersChanged)
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
    // Bumped whenever the keyboard layout changes what keys type (a layout switch, a new keymap):
    // every text made of key names (hints, the editor's chips, the chord) must be made again.
    Q_PROPERTY(qint64 namesRevision READ namesRevision NOTIFY namesChanged)

public:
    // Key code to action; a key has at most one action, an action any number of keys.
    using Bindings = QHash<quint16, PadAction>;

    enum class Preset : quint8 { classic, action3D };
    Q_ENUM(Preset)
    static constexpr std::array<Preset, 2> allPresets = {Preset::classic, Preset::action3D};

    static constexpr quint16 defaultToggleKey = MacKey::grave;
    static constexpr quint64 defaultToggleModifiers = EventFlags::control;

    // Loads "keyBindings", "toggleKey" and "toggleModifiers" from settings, which outlive this
    // object; unreadable bindings give the classic preset and are left in place until a save.
    explicit KeyMap(QSettings &settings, QObject *parent = nullptr);

    const Bindings &bindings() const { return m_bindings; }
    // Replaces the whole table without saving; save() always follows (the editor's presets).
    void setBindings(const Bindings &bindings);
    std::optional<PadAction> action(quint16 keyCode) const
    {
        const auto it = m_bindings.constFind(keyCode);
        return it == m_bindings.cend() ? std::nullopt : std::optional<PadAction>(*it);
    }

    quint16 toggleKey() const { return m_toggleKey; }
    quint64 toggleModifiers() const { return m_toggleModifiers; }
    qint64 revision() const { return m_revision; }
    qint64 namesRevision() const;

    // Both store the value at once, also when it does not change. Modifiers outside the chord
    // mask (caps lock, fn) are dropped.
    void setToggleKey(quint16 keyCode);
    void setToggleModifiers(quint64 flags);

    // Every key bound to exactly this action, in ascending order.
    QList<quint16> keys(PadAction action) const { return keys(m_bindings, action); }
    static QList<quint16> keys(const Bindings &bindings, PadAction action);
    // The key leaves whatever it did before; then save().
    void bind(quint16 keyCode, PadAction action);
    // Saves even when the key was not bound.
    void unbind(quint16 keyCode);
    void save();

    static Bindings preset(Preset preset);
    static QString rawValue(Preset preset);
    static std::optional<Preset> presetFromRawValue(QStringView raw);
    static QString label(Preset preset);

    // The stored form of bindings: a compact JSON array of KeyBinding objects.
    static QByteArray encode(const Bindings &bindings);
    // The first occurrence of a key wins; any unreadable element fails the whole array.
    // Nothing when any binding is unreadable; why then says what and where.
    static std::optional<Bindings> decode(QByteArrayView json, PadActionDecodeError *why = nullptr);

Q_SIGNALS:
    void bindingsChanged();
    void toggleKeyChanged();
    void toggleModifiersChanged();
    void revisionChanged();
    void namesChanged();

private:
    void load();
    int toggleKeyValue() const { return m_toggleKey; }
    void setToggleKeyValue(int keyCode);

    QSettings &m_settings;
    Bindings m_bindings;
    quint16 m_toggleKey = defaultToggleKey;
    quint64 m_toggleModifiers = defaultToggleModifiers;
    qint64 m_revision = 0;
};

} // namespace tovrin
