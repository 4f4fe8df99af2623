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
    const auto decoded = decode(value, {});
    if (const auto *binding = std::get_if<KeyBinding>(&decoded))
        return *binding;
    return std::nullopt;
}

std::variant<KeyBinding, PadActionDecodeError> KeyBinding::decode(const QJsonValue &value, const QString &codingPath)
{
    const auto member = [&codingPath](QLatin1StringView key) {
        return codingPath.isEmpty() ? QString(key) : codingPath + u'.' + key;
    };
    if (!value.isObject())
        return PadActionDecodeError {codingPath, u"Expected an object."_s};
    const QJsonObject object = value.toObject();
    const QJsonValue code = object.value("keyCode"_L1);
    if (!code.isDouble())
        return PadActionDecodeError {member("keyCode"_L1), u"Expected a number."_s};
    // JSON has one number type; 49.5 or 70000 is no key code.
    const double number = code.toDouble();
    if (!(number >= 0 && number <= 65535) || std::floor(number) != number)
        return PadActionDecodeError {member("keyCode"_L1), u"Expected an integer from 0 to 65535."_s};
    auto action = PadAction::fromJson(object.value("action"_L1), member("action"_L1));
    if (const auto *decoded = std::get_if<PadAction>(&action))
        return KeyBinding {static_cast<quint16>(number), *decoded};
    return std::get<PadActionDecodeError>(std::move(action));
}

} // namespace tovrin
