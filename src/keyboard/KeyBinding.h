#pragma once

#include "model/PadAction.h"

#include <QJsonObject>

#include <optional>
#include <variant>

namespace tovrin {

// One stored key binding: {"keyCode": 13, "action": {"stick": {"_0": "LEFT", "_1": "up"}}}.
struct KeyBinding
{
    quint16 keyCode;
    PadAction action;

    QJsonObject toJson() const;
    // Nothing for anything but an object with an integral "keyCode" in 0...65535 and a readable
    // "action"; other members are ignored.
    static std::optional<KeyBinding> fromJson(const QJsonValue &value);
    // The same, saying why not and where (codingPath names the value itself).
    static std::variant<KeyBinding, PadActionDecodeError> decode(const QJsonValue &value, const QString &codingPath);

    friend bool operator==(const KeyBinding &, const KeyBinding &) = default;
};

} // namespace tovrin
