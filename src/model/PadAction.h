#pragma once

#include "PadButton.h"
#include "StickDirection.h"
#include "StickSide.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <variant>

namespace tovrin {

// Why a saved action could not be read, and where in the document.
struct PadActionDecodeError
{
    QString codingPath;
    QString description;

    friend bool operator==(const PadActionDecodeError &, const PadActionDecodeError &) = default;
};

// What one bound keyboard key does: hold a button, push a stick fully one way, or halve the
// keyboard's stick pushes while held.
class PadAction
{
public:
    enum class Kind : quint8 { button, stick, slow };

    static constexpr PadAction button(PadButton b) { return PadAction(Kind::button, b, {}, {}); }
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

    QString label() const;

    // {"button":{"_0":"A"}}, {"stick":{"_0":"LEFT","_1":"up"}} or {"slow":{}}.
    QJsonObject toJson() const;
    static std::variant<PadAction, PadActionDecodeError> fromJson(
        const QJsonValue &value, const QString &codingPath = {});

    // Payloads of other kinds are always zero, so member-wise equality is structural.
    friend constexpr bool operator==(PadAction, PadAction) = default;
    friend size_t qHash(PadAction action, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, static_cast<int>(action.m_kind), static_cast<int>(action.m_button),
            static_cast<int>(action.m_side), static_cast<int>(action.m_direction));
    }

private:
    constexpr PadAction(Kind kind, PadButton b, StickSide side, StickDirection direction)
        : m_kind(kind), m_button(b), m_side(side), m_direction(direction)
    { }

    Kind m_kind;
    PadButton m_button;
    StickSide m_side;
    StickDirection m_direction;
};

} // namespace tovrin
