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
// off. There is a default map and, for any game that has one, the game's own, kept by title ID:
// the map that plays is the running game's own, else the default. It changes to another game's
// only when adoptGameMap() says so (capture calls it once no key is held), so a held key keeps its
// action until it comes up. The editor works on one map, the default or the running game's
// (made from the default by its first edit). Every edit ends in save(), and every change of the
// map that plays bumps revision, so that capture notices. The chord and the presets are global.
class KeyMap : public QObject
{
    Q_OBJECT
    // The map the editor works on.
    Q_PROPERTY(tovrin::KeyMap::Bindings bindings READ bindings WRITE setBindings NOTIFY bindingsChanged)
    // The map that plays, for the controller drawing's key hints.
    Q_PROPERTY(tovrin::KeyMap::Bindings playingBindings READ playing NOTIFY playingChanged)
    // The running game, by title ID and name; empty while none runs or none is known.
    Q_PROPERTY(QString gameTitle READ gameTitle NOTIFY gameChanged)
    Q_PROPERTY(QString gameName READ gameName NOTIFY gameChanged)
    // The running game has a map of its own.
    Q_PROPERTY(bool gameHasMap READ gameHasMap NOTIFY gameChanged)
    // The editor works on the running game's map rather than the default.
    Q_PROPERTY(bool editingGame READ editingGame WRITE setEditingGame NOTIFY editingGameChanged)
    // The name (or title ID) of the game whose map plays; empty while the default plays.
    Q_PROPERTY(QString playingName READ playingName NOTIFY playingChanged)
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

    // A game's own map, and the game's name as it was last seen, for people reading the settings.
    struct GameMap
    {
        QString name;
        Bindings bindings;
    };

    // Loads "keyBindings" (the default map), every "gameKeyMaps/TITLE" (a game's: "name" and
    // "keyBindings"), "toggleKey" and "toggleModifiers" from settings, which outlive this object;
    // unreadable default bindings give the classic preset and are left in place until a save, an
    // unreadable game's map is left out.
    explicit KeyMap(QSettings &settings, QObject *parent = nullptr);

    // The map the editor works on: the running game's while editingGame (the default's bindings
    // until the first edit makes the game's own), else the default.
    const Bindings &bindings() const;
    // Replaces the edited table without saving; save() always follows (the editor's presets).
    void setBindings(const Bindings &bindings);
    // The map that plays.
    const Bindings &playing() const;
    // A key's action in the map that plays.
    std::optional<PadAction> action(quint16 keyCode) const
    {
        const Bindings &map = playing();
        const auto it = map.constFind(keyCode);
        return it == map.cend() ? std::nullopt : std::optional<PadAction>(*it);
    }
    const QHash<QString, GameMap> &gameMaps() const { return m_games; }

    const QString &gameTitle() const { return m_gameTitle; }
    const QString &gameName() const { return m_gameName; }
    bool gameHasMap() const { return m_games.contains(m_gameTitle); }
    bool editingGame() const { return m_editingGame; }
    // Only while a game runs.
    void setEditingGame(bool editing);
    QString playingName() const;
    // The game the console runs now (empty title: none); its own map plays once adopted.
    void setGame(const QString &titleID, const QString &name);
    // The map that plays is not yet the one the running game wants.
    bool adoptionPending() const { return wantedTitle() != m_playingTitle; }
    // The running game's own map plays from now on, or the default when it has none.
    void adoptGameMap();
    // The running game goes back to the default map (adopted like any other change).
    Q_INVOKABLE void forgetGameMap();

    quint16 toggleKey() const { return m_toggleKey; }
    quint64 toggleModifiers() const { return m_toggleModifiers; }
    qint64 revision() const { return m_revision; }
    qint64 namesRevision() const;

    // Both store the value at once, also when it does not change. Modifiers outside the chord
    // mask (caps lock, fn) are dropped.
    void setToggleKey(quint16 keyCode);
    void setToggleModifiers(quint64 flags);

    // Every key bound to this action in the edited map, turbo or not, in ascending order.
    QList<quint16> keys(PadAction action) const { return keys(bindings(), action); }
    static QList<quint16> keys(const Bindings &bindings, PadAction action);
    // The key leaves whatever it did before; then save().
    void bind(quint16 keyCode, PadAction action);
    // Saves even when the key was not bound.
    void unbind(quint16 keyCode);
    // A button's keys in the edited map play it as a turbo series at rate presses a second, or
    // plainly for 0; then save(). A key bound to it later follows. Nothing without a key for it.
    void setTurbo(PadButton button, int rate);
    // The rate of a button's keys in the edited map; 0 when plain or unbound.
    int turboRate(PadButton button) const;
    void save();

    // A title ID as the console gives it: sixteen hex digits, upper case.
    static bool isTitle(const QString &text);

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
    void playingChanged();
    void gameChanged();
    void editingGameChanged();

private:
    void load();
    int toggleKeyValue() const { return m_toggleKey; }
    void setToggleKeyValue(int keyCode);
    QString wantedTitle() const { return gameHasMap() ? m_gameTitle : QString(); }
    // The table an edit changes: the running game's own, made now from the default when it has
    // none yet.
    Bindings &editTarget();
    bool editsPlaying() const;

    QSettings &m_settings;
    Bindings m_default;
    QHash<QString, GameMap> m_games;
    QString m_gameTitle;
    QString m_gameName;
    // Whose map plays; empty for the default.
    QString m_playingTitle;
    bool m_editingGame = false;
    quint16 m_toggleKey = defaultToggleKey;
    quint64 m_toggleModifiers = defaultToggleModifiers;
    qint64 m_revision = 0;
};

} // namespace tovrin
