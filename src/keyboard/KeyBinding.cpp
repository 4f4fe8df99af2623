#include "KeyBinding.h"

#include <cmath>

namespace tovrin {

using namespace Qt::StringLiterals;

QJsonObject KeyBinding::toJson() const
{
    return {{u"keyCode"_s, int(keyCode)}, {u"action"_s, action.toJson()}};
}

std::optional<KeyBinding> KeyBinding::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue code = object.value("keyCode"_L1);
    if (!code.isDouble())
        return std::nullopt;
    // JSON has one number type; 49.5 or 70000 is no key code.
    const double number = code.toDouble();
    if (!(number >= 0 && number <= 65535) || std::floor(number) != number)
        return std::nullopt;
    const auto action = PadAction::fromJson(object.value("action"_L1), u"action"_s);
    if (const auto *decoded = std::get_if<PadAction>(&action))
        return KeyBinding {static_cast<quint16>(number), *decoded};
    return std::nullopt;
}

} // namespace tovrin
