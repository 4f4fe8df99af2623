#include "PhoneMessage.h"

#include "model/PadTurbo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

double axisValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    // Inside out, so that a value beyond either end lands on that end.
    return std::max(std::min(value.toDouble(), 1.0), -1.0);
}

// A rate is a hint: one that is not a number makes a plain press rather than no press at all.
int rateValue(const QJsonValue &value)
{
    if (!value.isDouble() || std::isnan(value.toDouble()))
        return 0;
    // Clamped before rounding, so that no value is too large to round.
    const double rate = std::clamp(value.toDouble(), double(PadTurbo::minRate), double(PadTurbo::maxRate));
    return int(std::lround(rate));
}

std::optional<int> macroIdValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double id = value.toDouble();
    if (!(id >= 1 && id <= std::numeric_limits<int>::max()) || id != std::floor(id))
        return std::nullopt;
    return int(id);
}

} // namespace

std::optional<PhoneMessage> PhoneMessage::parse(QByteArrayView payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1StringView("t"));
    if (!type.isString())
        return std::nullopt;
    const QString t = type.toString();

    if (t == QLatin1StringView("d") || t == QLatin1StringView("u")) {
        const QJsonValue name = object.value(QLatin1StringView("b"));
        if (!name.isString())
            return std::nullopt;
        const std::optional<PadButton> button = padButtonFromRawValue(name.toString());
        if (!button)
            return std::nullopt;
        if (t == QLatin1StringView("u"))
            return release(*button);
        return press(*button, rateValue(object.value(QLatin1StringView("r"))));
    }
    if (t == QLatin1StringView("s")) {
        const QJsonValue name = object.value(QLatin1StringView("side"));
        if (!name.isString())
            return std::nullopt;
        const std::optional<StickSide> side = stickSideFromRawValue(name.toString());
        if (!side)
            return std::nullopt;
        return stick(
            *side, {axisValue(object.value(QLatin1StringView("x"))), axisValue(object.value(QLatin1StringView("y")))});
    }
    if (t == QLatin1StringView("m")) {
        const std::optional<int> id = macroIdValue(object.value(QLatin1StringView("id")));
        const QJsonValue on = object.value(QLatin1StringView("on"));
        if (!id || !on.isBool())
            return std::nullopt;
        return macro(*id, on.toBool());
    }
    if (t == QLatin1StringView("v")) {
        const QJsonValue on = object.value(QLatin1StringView("on"));
        if (!on.isBool())
            return std::nullopt;
        return view(on.toBool());
    }
    return std::nullopt;
}

} // namespace tovrin
