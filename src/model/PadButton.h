#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <array>
#include <bit>
#include <optional>

namespace tovrin {

// The controller's 18 buttons, in the order every list of them uses.
enum class PadButton : quint8 {
    a,
    b,
    x,
    y,
    l,
    r,
    zl,
    zr,
    plus,
    minus,
    home,
    capture,
    lstick,
    rstick,
    dup,
    ddown,
    dleft,
    dright
};

inline size_t qHash(PadButton button, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<quint8>(button), seed);
}

inline constexpr std::array<PadButton, 18> allPadButtons = {
    PadButton::a,
    PadButton::b,
    PadButton::x,
    PadButton::y,
    PadButton::l,
    PadButton::r,
    PadButton::zl,
    PadButton::zr,
    PadButton::plus,
    PadButton::minus,
    PadButton::home,
    PadButton::capture,
    PadButton::lstick,
    PadButton::rstick,
    PadButton::dup,
    PadButton::ddown,
    PadButton::dleft,
    PadButton::dright,
};

// The word sent to sys-botbase after "press " and "release ", and the word phones send.
QLatin1StringView rawValue(PadButton button);

// Exact, case-sensitive match of a protocol name; anything else has no button.
std::optional<PadButton> padButtonFromRawValue(QStringView name);

QString label(PadButton button);

inline QJsonValue toJson(PadButton button)
{
    return QJsonValue(QString(rawValue(button)));
}

// A set of buttons kept as one bit per button: copying and comparing it costs nothing, which
// matters because every key and phone event reads or writes one.
class PadButtonSet
{
    Q_GADGET
    Q_PROPERTY(int count READ count)

public:
    constexpr PadButtonSet() = default;

    Q_INVOKABLE constexpr bool contains(tovrin::PadButton button) const { return (m_bits & bit(button)) != 0; }
    constexpr void insert(PadButton button) { m_bits |= bit(button); }
    constexpr void remove(PadButton button) { m_bits &= ~bit(button); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr int count() const { return std::popcount(m_bits); }
    constexpr quint32 bits() const { return m_bits; }

    friend constexpr bool operator==(PadButtonSet, PadButtonSet) = default;

private:
    static constexpr quint32 bit(PadButton button) { return quint32 {1} << static_cast<unsigned>(button); }

    quint32 m_bits = 0;
};

} // namespace tovrin
