#include "PadAction.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

using namespace Qt::StringLiterals;

constexpr std::array<QLatin1StringView, 4> caseNames
    = {QLatin1StringView("button"), QLatin1StringView("stick"), QLatin1StringView("slow"), QLatin1StringView("macro")};

QString joinPath(const QString &path, QLatin1StringView key)
{
    return path.isEmpty() ? QString(key) : path + u'.' + key;
}

QString describe(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return u"a boolean"_s;
    case QJsonValue::Double:
        return u"a number"_s;
    case QJsonValue::String:
        return u"a string"_s;
    case QJsonValue::Array:
        return u"an array"_s;
    case QJsonValue::Object:
        return u"an object"_s;
    case QJsonValue::Undefined:
        break;
    }
    return u"nothing"_s;
}

PadActionDecodeError typeMismatch(const QString &path, QLatin1StringView expected, const QJsonValue &found)
{
    return {path, u"Expected to decode "_s + expected + u" but found "_s + describe(found) + u" instead."_s};
}

// Reads one payload name ("_0" or "_1") and converts it with parse; returns nullopt with error set.
template<typename Parse>
auto payload(const QJsonObject &object, const QString &path, QLatin1StringView key, QLatin1StringView typeName,
    Parse parse, PadActionDecodeError &error) -> decltype(parse(QStringView()))
{
    const QString keyPath = joinPath(path, key);
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        error = {keyPath, u"No value associated with key "_s + key + u'.'};
        return std::nullopt;
    }
    if (!value.isString()) {
        error = typeMismatch(keyPath, QLatin1StringView("String"), value);
        return std::nullopt;
    }
    const QString text = value.toString();
    auto parsed = parse(text);
    if (!parsed)
        error = {keyPath, u"Cannot initialize "_s + typeName + u" from invalid String value "_s + text};
    return parsed;
}

} // namespace

QList<PadAction> PadAction::allCases()
{
    QList<PadAction> cases;
    cases.reserve(27);
    for (PadButton b : allPadButtons)
        cases.append(button(b));
    for (StickSide side : allStickSides) {
        for (StickDirection direction : allStickDirections)
            cases.append(stick(side, direction));
    }
    cases.append(slow());
    return cases;
}

QString PadAction::label() const
{
    switch (m_kind) {
    case Kind::button:
        return tovrin::label(m_button);
    case Kind::stick:
        return tovrin::label(m_side) + u' ' + arrow(m_direction);
    case Kind::slow:
        return QCoreApplication::translate("PadAction", "摇杆半推（慢走）");
    case Kind::macro:
        return QCoreApplication::translate("PadAction", "宏 %1").arg(m_value);
    }
    Q_UNREACHABLE();
    return {};
}

QJsonObject PadAction::toJson() const
{
    switch (m_kind) {
    case Kind::button: {
        QJsonObject payloads {{u"_0"_s, QString(rawValue(m_button))}};
        if (m_value > 0)
            payloads.insert(u"turbo"_s, m_value);
        return {{u"button"_s, payloads}};
    }
    case Kind::stick:
        return {{u"stick"_s,
            QJsonObject {{u"_0"_s, QString(rawValue(m_side))}, {u"_1"_s, QString(rawValue(m_direction))}}}};
    case Kind::slow:
        return {{u"slow"_s, QJsonObject()}};
    case Kind::macro:
        return {{u"macro"_s, QJsonObject {{u"_0"_s, m_value}}}};
    }
    Q_UNREACHABLE();
    return {};
}

std::variant<PadAction, PadActionDecodeError> PadAction::fromJson(const QJsonValue &value, const QString &codingPath)
{
    if (!value.isObject())
        return typeMismatch(codingPath, QLatin1StringView("PadAction"), value);
    const QJsonObject object = value.toObject();

    // Only the case names count; any other member is ignored.
    int found = 0;
    Kind kind = Kind::slow;
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        if (object.contains(caseNames[i])) {
            ++found;
            kind = static_cast<Kind>(i);
        }
    }
    if (found != 1)
        return PadActionDecodeError {codingPath, u"Invalid number of keys found, expected one."_s};

    const QLatin1StringView caseName = caseNames[static_cast<std::size_t>(kind)];
    const QString casePath = joinPath(codingPath, caseName);
    const QJsonValue inner = object.value(caseName);
    if (!inner.isObject())
        return typeMismatch(casePath, QLatin1StringView("Dictionary<String, Any>"), inner);
    const QJsonObject payloads = inner.toObject();

    PadActionDecodeError error;
    switch (kind) {
    case Kind::button:
        if (auto b = payload(payloads, casePath, QLatin1StringView("_0"), QLatin1StringView("PadButton"),
                padButtonFromRawValue, error)) {
            // A turbo rate that does not read leaves a plain button: the key still plays.
            const QJsonValue rate = payloads.value(QLatin1StringView("turbo"));
            if (rate.isDouble() && rate.toDouble() >= 1)
                return turbo(*b, static_cast<int>(std::min(rate.toDouble(), 1000.0)));
            return button(*b);
        }
        return error;
    case Kind::stick: {
        auto side = payload(
            payloads, casePath, QLatin1StringView("_0"), QLatin1StringView("StickSide"), stickSideFromRawValue, error);
        if (!side)
            return error;
        auto direction = payload(payloads, casePath, QLatin1StringView("_1"), QLatin1StringView("StickDirection"),
            stickDirectionFromRawValue, error);
        if (!direction)
            return error;
        return stick(*side, *direction);
    }
    case Kind::slow:
        return slow();
    case Kind::macro: {
        const QString idPath = joinPath(casePath, QLatin1StringView("_0"));
        const QJsonValue id = payloads.value(QLatin1StringView("_0"));
        if (!id.isDouble())
            return typeMismatch(idPath, QLatin1StringView("Int"), id);
        const double number = id.toDouble();
        if (number < 1 || number > std::numeric_limits<qint32>::max() || number != std::floor(number))
            return PadActionDecodeError {
                idPath, u"Parsed JSON number <"_s + QString::number(number) + u"> does not fit in Int."_s};
        return macro(static_cast<int>(number));
    }
    }
    Q_UNREACHABLE();
    return error;
}

} // namespace tovrin
