#include "KeyMap.h"

#include "KeyBinding.h"
#include "KeyLayout.h"
#include "KeyboardLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>
#include <limits>

namespace tovrin {

using namespace Qt::StringLiterals;

namespace {

const QString bindingsKey = u"keyBindings"_s;
const QString toggleKeyKey = u"toggleKey"_s;
const QString toggleModifiersKey = u"toggleModifiers"_s;

// A value counts as an integer when it was stored as one: in this process QSettings keeps the
// number, a fresh process reading the INI file gets the decimal text back.
std::optional<qint64> storedInteger(const QVariant &value)
{
    bool ok = false;
    qint64 number = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        number = value.toLongLong(&ok);
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedNumber = value.toULongLong(&ok);
        ok = ok && unsignedNumber <= qulonglong(std::numeric_limits<qint64>::max());
        number = qint64(unsignedNumber);
        break;
    }
    case QMetaType::QString:
        number = value.toString().toLongLong(&ok, 10);
        break;
    case QMetaType::QByteArray:
        number = value.toByteArray().toLongLong(&ok, 10);
        break;
    default:
        break;
    }
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The JSON text of a stored "keyBindings". QSettings returns a byte array for what it wrote
// itself; a hand-edited file may hold plain text, which INI syntax splits at unquoted commas.
QByteArray storedBytes(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QStringList:
        // Commas never occur inside the strings of this format, so rejoining is lossless.
        return value.toStringList().join(u',').toUtf8();
    default:
        return {};
    }
}

} // namespace

KeyMap::KeyMap(QSettings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    load();
    connect(&KeyLayoutNotifier::instance(), &KeyLayoutNotifier::changed, this, &KeyMap::namesChanged);
}

qint64 KeyMap::namesRevision() const
{
    return KeyLayout::revision();
}

void KeyMap::load()
{
    m_bindings = preset(Preset::classic);
    const QVariant stored = m_settings.value(bindingsKey);
    if (stored.isValid()) {
        PadActionDecodeError why;
        if (auto decoded = decode(storedBytes(stored), &why))
            m_bindings = std::move(*decoded);
        else
            qCWarning(lcKeyboard, "saved key bindings unreadable at %s: %s Using the classic preset.",
                qUtf8Printable(why.codingPath), qUtf8Printable(why.description));
    }

    if (const auto key = storedInteger(m_settings.value(toggleKeyKey)); key && *key >= 0 && *key <= 0xFFFF)
        m_toggleKey = quint16(*key);
    // A negative number is no set of flags; this program never writes one.
    if (const auto flags = storedInteger(m_settings.value(toggleModifiersKey)); flags && *flags >= 0)
        m_toggleModifiers = quint64(*flags) & EventFlags::chordMask;
}

void KeyMap::setBindings(const Bindings &bindings)
{
    if (m_bindings == bindings)
        return;
    m_bindings = bindings;
    Q_EMIT bindingsChanged();
}

void KeyMap::setToggleKey(quint16 keyCode)
{
    m_settings.setValue(toggleKeyKey, int(keyCode));
    if (m_toggleKey == keyCode)
        return;
    m_toggleKey = keyCode;
    Q_EMIT toggleKeyChanged();
}

void KeyMap::setToggleKeyValue(int keyCode)
{
    if (keyCode >= 0 && keyCode <= 0xFFFF)
        setToggleKey(quint16(keyCode));
}

void KeyMap::setToggleModifiers(quint64 flags)
{
    flags &= EventFlags::chordMask;
    m_settings.setValue(toggleModifiersKey, qulonglong(flags));
    if (m_toggleModifiers == flags)
        return;
    m_toggleModifiers = flags;
    Q_EMIT toggleModifiersChanged();
}

QList<quint16> KeyMap::keys(const Bindings &bindings, PadAction action)
{
    QList<quint16> found;
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
        if (it.value() == action)
            found.append(it.key());
    }
    std::sort(found.begin(), found.end());
    return found;
}

void KeyMap::bind(quint16 keyCode, PadAction action)
{
    const auto it = m_bindings.find(keyCode);
    if (it == m_bindings.end()) {
        m_bindings.insert(keyCode, action);
        Q_EMIT bindingsChanged();
    } else if (*it != action) {
        *it = action;
        Q_EMIT bindingsChanged();
    }
    save();
}

void KeyMap::unbind(quint16 keyCode)
{
    if (m_bindings.remove(keyCode))
        Q_EMIT bindingsChanged();
    save();
}

void KeyMap::save()
{
    ++m_revision;
    Q_EMIT revisionChanged();
    m_settings.setValue(bindingsKey, encode(m_bindings));
}

QByteArray KeyMap::encode(const Bindings &bindings)
{
    QJsonArray array;
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
        array.append(KeyBinding {it.key(), it.value()}.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<KeyMap::Bindings> KeyMap::decode(QByteArrayView json, PadActionDecodeError *why)
{
    const auto fail = [why](PadActionDecodeError error) -> std::optional<Bindings> {
        if (why)
            *why = std::move(error);
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail({bindingsKey, parseError.errorString() + u" at offset "_s + QString::number(parseError.offset)});
    if (!document.isArray())
        return fail({bindingsKey, u"Expected an array."_s});
    Bindings bindings;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto binding = KeyBinding::decode(array.at(i), bindingsKey + u'.' + QString::number(i));
        if (auto *error = std::get_if<PadActionDecodeError>(&binding))
            return fail(std::move(*error));
        const auto &decoded = std::get<KeyBinding>(binding);
        if (!bindings.contains(decoded.keyCode))
            bindings.insert(decoded.keyCode, decoded.action);
    }
    return bindings;
}

KeyMap::Bindings KeyMap::preset(Preset which)
{
    using B = PadButton;
    using S = StickSide;
    using D = StickDirection;
    Bindings table {
        {13, PadAction::stick(S::left, D::up)},
        {1, PadAction::stick(S::left, D::down)},
        {0, PadAction::stick(S::left, D::left)},
        {2, PadAction::stick(S::left, D::right)},
        {56, PadAction::slow()},
        {40, PadAction::button(B::a)},
        {49, PadAction::button(B::a)},
        {38, PadAction::button(B::b)},
        {34, PadAction::button(B::x)},
        {32, PadAction::button(B::y)},
        {12, PadAction::button(B::l)},
        {14, PadAction::button(B::r)},
        {6, PadAction::button(B::zl)},
        {8, PadAction::button(B::zr)},
        {36, PadAction::button(B::plus)},
        {51, PadAction::button(B::minus)},
        {4, PadAction::button(B::home)},
        {35, PadAction::button(B::capture)},
        {3, PadAction::button(B::lstick)},
        {37, PadAction::button(B::rstick)},
    };
    switch (which) {
    case Preset::classic:
        table.insert(126, PadAction::button(B::dup));
        table.insert(125, PadAction::button(B::ddown));
        table.insert(123, PadAction::button(B::dleft));
        table.insert(124, PadAction::button(B::dright));
        break;
    case Preset::action3D:
        table.insert(126, PadAction::stick(S::right, D::up));
        table.insert(125, PadAction::stick(S::right, D::down));
        table.insert(123, PadAction::stick(S::right, D::left));
        table.insert(124, PadAction::stick(S::right, D::right));
        table.insert(18, PadAction::button(B::dup));
        table.insert(19, PadAction::button(B::ddown));
        table.insert(20, PadAction::button(B::dleft));
        table.insert(21, PadAction::button(B::dright));
        break;
    }
    return table;
}

QString KeyMap::rawValue(Preset preset)
{
    switch (preset) {
    case Preset::classic:
        return u"classic"_s;
    case Preset::action3D:
        return u"action3D"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<KeyMap::Preset> KeyMap::presetFromRawValue(QStringView raw)
{
    for (Preset preset : allPresets) {
        if (raw == rawValue(preset))
            return preset;
    }
    return std::nullopt;
}

QString KeyMap::label(Preset preset)
{
    switch (preset) {
    case Preset::classic:
        return tr("经典（方向键 = 十字键）");
    case Preset::action3D:
        return tr("3D 动作（方向键 = 右摇杆）");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace tovrin
