#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct xkb_keymap;

namespace tovrin {

// One keyboard layout compiled by libxkbcommon: what each key types with no modifier held.
// A default-constructed layout types nothing.
class KeyLayout
{
public:
    KeyLayout() = default;

    // A layout of the xkb rules database by name ("us"; "de" with variant "nodeadkeys"). Nothing
    // when xkb-data does not know it. Needs no display.
    static std::optional<KeyLayout> fromNames(
        const QString &layout, const QString &variant = {}, const QString &model = {}, const QString &options = {});
    // The system keyboard configuration (XKBLAYOUT and friends in /etc/default/keyboard), first
    // layout; an empty layout when the file is missing or names nothing compilable.
    static KeyLayout fromSystemConfiguration(const QString &path = QStringLiteral("/etc/default/keyboard"));
    // Takes over one reference of keymap (as from xkb_x11_keymap_new_from_device); layoutIndex is
    // the group in effect.
    static KeyLayout adopt(xkb_keymap *keymap, quint32 layoutIndex);

    bool isValid() const { return m_keymap != nullptr; }
    quint32 layoutIndex() const { return m_layout; }
    // The same keymap with another of its groups in effect.
    KeyLayout withLayoutIndex(quint32 layoutIndex) const { return KeyLayout(m_keymap, layoutIndex); }

    // The group of this keymap in which the key types keysym at some shift level: the group in
    // effect when it does, else the first that does. Nothing when none does.
    std::optional<quint32> groupTyping(quint16 macKeyCode, quint32 keysym) const;

    // The character the key types at the first shift level, trimmed; dead keys give their
    // spacing form ("^" for dead_circumflex). Nothing for keys that type no visible character.
    std::optional<QString> typed(quint16 macKeyCode) const;

    // Whether both type the same on every key: the same keymap text and the same group in effect.
    bool sameAs(const KeyLayout &other) const;

    // The layout key names follow: set by whoever can see the user's layout (the X11 backend, the
    // focus-only backend on xcb), else the system configuration, read on first use. GUI thread
    // only. Setting a layout that types differently bumps revision() and emits
    // KeyLayoutNotifier::changed.
    static KeyLayout current();
    static void setCurrent(const KeyLayout &layout);
    static qint64 revision();

private:
    KeyLayout(std::shared_ptr<xkb_keymap> keymap, quint32 layout) : m_keymap(std::move(keymap)), m_layout(layout) { }

    std::shared_ptr<xkb_keymap> m_keymap;
    quint32 m_layout = 0;
};

// Tells that KeyLayout::current() changed: every key name may read differently now. One per
// process, on the GUI thread; KeyMap relays it to the views as namesChanged.
class KeyLayoutNotifier : public QObject
{
    Q_OBJECT

public:
    static KeyLayoutNotifier &instance();

Q_SIGNALS:
    void changed();

private:
    KeyLayoutNotifier() = default;
};

// The spacing character a dead keysym stands for (dead_acute gives U+00B4), or 0.
char32_t spacingCharacterOfDeadKey(quint32 keysym);

} // namespace tovrin
