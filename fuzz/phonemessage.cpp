// A phone's WebSocket message: whatever it reads must be a message the protocol can say, and saying
// it again must read the same.
#include "FuzzCheck.h"

#include "phone/PhoneMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// Builds compact JSON from the fields that the message's kind uses, so the round trip below
// compares what parse made of the input with what it makes of this text. A kind without a case
// would come out as an empty object.
QByteArray written(const PhoneMessage &message)
{
    QJsonObject object;
    switch (message.kind) {
    case PhoneMessage::Kind::press:
    case PhoneMessage::Kind::release:
        object = {{u"t"_s, message.kind == PhoneMessage::Kind::press ? u"d"_s : u"u"_s},
            {u"b"_s, QString(rawValue(message.button))}};
        // Zero means no "r" key at all: a plain press is written with just "t" and "b". A release
        // takes the same path and keeps a positive rate too.
        if (message.turboRate > 0)
            object.insert(u"r"_s, message.turboRate);
        break;
    case PhoneMessage::Kind::macro:
        object = {{u"t"_s, u"m"_s}, {u"id"_s, message.macroId}, {u"on"_s, message.macroOn}};
        break;
    case PhoneMessage::Kind::view:
        object = {{u"t"_s, u"v"_s}, {u"on"_s, message.viewOn}};
        break;
    case PhoneMessage::Kind::stick:
        object = {{u"t"_s, u"s"_s}, {u"side"_s, QString(rawValue(message.side))}, {u"x"_s, message.point.x},
            {u"y"_s, message.point.y}};
        break;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<PhoneMessage> message = PhoneMessage::parse(QByteArrayView(data, qsizetype(size)));
    // Refusing the input is a valid outcome, so there is nothing to check.
    if (!message)
        return 0;
    if (message->kind == PhoneMessage::Kind::stick) {
        // Written so that NaN fails too.
        TOVRIN_FUZZ_CHECK(message->point.x >= -1 && message->point.x <= 1);
        TOVRIN_FUZZ_CHECK(message->point.y >= -1 && message->point.y <= 1);
    }
    // Both sides are optionals, so a second parse that refuses the written text fails here just as
    // a differing message does.
    TOVRIN_FUZZ_CHECK(PhoneMessage::parse(written(*message)) == message);
    return 0;
}
