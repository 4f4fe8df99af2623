#pragma once

#include <QHashFunctions>
#include <QUuid>

namespace tovrin {

// Who gives an input: the keyboard, or one phone connection identified by its UUID.
class InputSource
{
public:
    enum class Kind : quint8 { keyboard, phone };

    // The keyboard; containers need a default value.
    constexpr InputSource() = default;

    static constexpr InputSource keyboard() { return InputSource(Kind::keyboard, QUuid()); }
    static constexpr InputSource phone(const QUuid &id) { return InputSource(Kind::phone, id); }

    constexpr Kind kind() const { return m_kind; }
    constexpr bool isKeyboard() const { return m_kind == Kind::keyboard; }
    // The phone's connection id; null for the keyboard.
    constexpr const QUuid &phoneId() const { return m_phoneId; }

    friend bool operator==(const InputSource &, const InputSource &) = default;
    friend size_t qHash(const InputSource &source, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, static_cast<int>(source.m_kind), source.m_phoneId);
    }

private:
    constexpr InputSource(Kind kind, const QUuid &id) : m_kind(kind), m_phoneId(id) { }

    Kind m_kind = Kind::keyboard;
    QUuid m_phoneId;
};

} // namespace tovrin
