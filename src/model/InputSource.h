#pragma once

#include <QHashFunctions>
#include <QUuid>

namespace tovrin {

// Who gives an input: the keyboard, one phone connection identified by its UUID, one game
// controller attached to the computer, identified by its instance id (never reused while the
// process runs), or a macro being played, by its number. Each has a turbo twin: the series of
// presses a turbo hold of that source makes, apart from what the source holds itself.
class InputSource
{
public:
    enum class Kind : quint8 { keyboard, phone, gamepad, macro };

    // The keyboard; containers need a default value.
    constexpr InputSource() = default;

    static constexpr InputSource keyboard() { return InputSource(Kind::keyboard, QUuid()); }
    static constexpr InputSource phone(const QUuid &id) { return InputSource(Kind::phone, id); }
    static constexpr InputSource gamepad(qint32 id) { return InputSource(Kind::gamepad, QUuid(), id); }
    static constexpr InputSource macro(qint32 id) { return InputSource(Kind::macro, QUuid(), id); }
    // This source's turbo series.
    constexpr InputSource turbo() const
    {
        InputSource twin = *this;
        twin.m_turbo = true;
        return twin;
    }
    constexpr bool isTurbo() const { return m_turbo; }
    // The source a turbo series belongs to (itself when it is none).
    constexpr InputSource holder() const
    {
        InputSource plain = *this;
        plain.m_turbo = false;
        return plain;
    }

    constexpr Kind kind() const { return m_kind; }
    constexpr bool isKeyboard() const { return m_kind == Kind::keyboard; }
    // The phone's connection id; null for the keyboard.
    constexpr const QUuid &phoneId() const { return m_phoneId; }
    // The controller's instance id, or the macro's number; 0 for the others.
    constexpr qint32 gamepadId() const { return m_gamepadId; }

    friend bool operator==(const InputSource &, const InputSource &) = default;
    friend size_t qHash(const InputSource &source, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, static_cast<int>(source.m_kind), source.m_phoneId, source.m_gamepadId, source.m_turbo);
    }

private:
    constexpr InputSource(Kind kind, const QUuid &id, qint32 gamepadId = 0)
        : m_kind(kind), m_phoneId(id), m_gamepadId(gamepadId)
    { }

    Kind m_kind = Kind::keyboard;
    QUuid m_phoneId;
    qint32 m_gamepadId = 0;
    bool m_turbo = false;
};

} // namespace tovrin
