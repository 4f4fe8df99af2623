#include "PhoneMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace tovrin {

namespace {

double axisValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    // Inside out, so that a value beyond either end lands on that end.
    return std::max(std::min(value.toDouble(), 1.0), -1.0);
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
        return t == QLatin1StringView("d") ? press(*button) : release(*button);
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
    return std::nullopt;
}

} // namespace tovrin
