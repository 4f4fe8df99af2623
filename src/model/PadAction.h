#pragma once

#include "PadButton.h"
#include "PadTurbo.h"
#include "StickDirection.h"
#include "StickSide.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <algorithm>
#include <variant>

namespace tovrin {

// Why a saved action could not be read, and where in the document.
struct PadActionDecodeError
{
    QString codingPath;
    QString description;

    friend bool operator==(const PadActionDecodeError &, const PadActionDecodeError &) = default;
};

// What one bound keyboard key does: hold a button (plainly, or as a turbo series of presses at a
// rate a second), push a stick fully one way, halve the keyboard's stick pushes while held, or
// trigger a macro by its id.
class PadAction
{
public:
    enum class Kind : quint8 { button, stick, slow, macro };

    static constexpr PadAction button(PadButton b) { return PadAction(Kind::button, b, {}, {}); }
    // Rates outside PadTurbo's bounds are taken to the nearest bound.
    static constexpr PadAction turbo(PadButton b, int rate)
    {
        PadAction action(Kind::button, b, {}, {});
        action.m_value = std::clamp(rate, PadTurbo::minRate, PadTurbo::maxRate);
        return action;
    }
    static constexpr PadAction macro(int id)
    {
        PadAction action(Kind::macro, {}, {}, {});
        action.m_value = id;
        return action;
    }
    static constexpr PadAction stick(StickSide side, StickDirection direction)
    {
        return PadAction(Kind::stick, {}, side, direction);
    }
    static constexpr PadAction slow() { return PadAction(Kind::slow, {}, {}, {}); }

    // The 18 buttons, the 8 stick pushes, then slow.
    static QList<PadAction> allCases();

    constexpr Kind kind() const { return m_kind; }
    // Payloads; meaningful only for the matching kind.
    constexpr PadButton padButton() const { return m_button; }
    constexpr StickSide side() const { return m_side; }
    constexpr StickDirection direction() const { return m_direction; }
    // A turbo button's presses a second; 0 for a plain one and the other kinds.
    constexpr int turboRate() const { return m_kind == Kind::button ? m_value : 0; }
    constexpr int macroId() const { return m_kind == Kind::macro ? m_value : 0; }
    // The same action without turbo: what the editor's rows and the drawing's hints go by.
    constexpr PadAction plain() const { return m_kind == Kind::button ? button(m_button) : *this; }

    QString label() const;

    // {"button":{"_0":"A"}} (with "turbo": rate for a turbo one), {"stick":{"_0":"LEFT","_1":"up"}},
    // {"slow":{}} or {"macro":{"_0":3}}.
    QJsonObject toJson() const;
    static std::variant<PadAction, PadActionDecodeError> fromJson(
        const QJsonValue &value, const QString &codingPath = {});

    // Payloads of other kinds are always zero, so member-wise equality is structural.
    friend constexpr bool operator==(PadAction, PadAction) = default;
    friend size_t qHash(PadAction action, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, static_cast<int>(action.m_kind), static_cast<int>(action.m_button),
            static_cast<int>(action.m_side), static_cast<int>(action.m_direction), action.m_value);
    }

private:
    constexpr PadAction(Kind kind, PadButton b, StickSide side, StickDirection direction)
        : m_kind(kind), m_button(b), m_side(side), m_direction(direction)
    { }

    Kind m_kind;
    PadButton m_button;
    StickSide m_side;
    StickDirection m_direction;
    qint32 m_value = 0;
};

} // namespace tovrin
