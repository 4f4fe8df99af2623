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
const QString gamesGroup = u"gameKeyMaps"_s;
const QString gameNameKey = u"name"_s;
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
    m_default = preset(Preset::classic);
    const QVariant stored = m_settings.value(bindingsKey);
    if (stored.isValid()) {
        PadActionDecodeError why;
        if (auto decoded = decode(storedBytes(stored), &why))
            m_default = std::move(*decoded);
        else
            qCWarning(lcKeyboard, "saved key bindings unreadable at %s: %s Using the classic preset.",
                qUtf8Printable(why.codingPath), qUtf8Printable(why.description));
    }
    m_settings.beginGroup(gamesGroup);
    for (const QString &title : m_settings.childGroups()) {
        if (!isTitle(title)) {
            qCWarning(lcKeyboard, "%s/%s: not a title ID, left out", qUtf8Printable(gamesGroup), qUtf8Printable(title));
            continue;
        }
        PadActionDecodeError why;
        const auto decoded = decode(storedBytes(m_settings.value(title + u'/' + bindingsKey)), &why);
        if (!decoded) {
            qCWarning(lcKeyboard, "%s/%s: key bindings unreadable at %s: %s Left out.", qUtf8Printable(gamesGroup),
                qUtf8Printable(title), qUtf8Printable(why.codingPath), qUtf8Printable(why.description));
            continue;
        }
        m_games.insert(title, {m_settings.value(title + u'/' + gameNameKey).toString().left(128), *decoded});
    }
    m_settings.endGroup();

    if (const auto key = storedInteger(m_settings.value(toggleKeyKey)); key && *key >= 0 && *key <= 0xFFFF)
        m_toggleKey = quint16(*key);
    // A negative number is no set of flags; this program never writes one.
    if (const auto flags = storedInteger(m_settings.value(toggleModifiersKey)); flags && *flags >= 0)
        m_toggleModifiers = quint64(*flags) & EventFlags::chordMask;
}

bool KeyMap::isTitle(const QString &text)
{
    return text.size() == 16
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() || (c >= u'A' && c <= u'F'); });
}

const KeyMap::Bindings &KeyMap::bindings() const
{
    if (m_editingGame) {
        const auto it = m_games.constFind(m_gameTitle);
        if (it != m_games.cend())
            return it->bindings;
    }
    return m_default;
}

const KeyMap::Bindings &KeyMap::playing() const
{
    const auto it = m_games.constFind(m_playingTitle);
    return it == m_games.cend() ? m_default : it->bindings;
}

KeyMap::Bindings &KeyMap::editTarget()
{
    if (!m_editingGame)
        return m_default;
    auto it = m_games.find(m_gameTitle);
    if (it == m_games.end()) {
        it = m_games.insert(m_gameTitle, {m_gameName, m_default});
        Q_EMIT gameChanged();
    }
    return it->bindings;
}

bool KeyMap::editsPlaying() const
{
    return (m_editingGame ? m_gameTitle : QString()) == m_playingTitle;
}

QString KeyMap::playingName() const
{
    const auto it = m_games.constFind(m_playingTitle);
    if (it == m_games.cend())
        return {};
    return it->name.isEmpty() ? m_playingTitle : it->name;
}

void KeyMap::setGame(const QString &titleID, const QString &name)
{
    const QString title = isTitle(titleID) ? titleID : QString();
    const QString shown = title.isEmpty() ? QString() : name;
    if (title == m_gameTitle && shown == m_gameName)
        return;
    const bool otherGame = title != m_gameTitle;
    m_gameTitle = title;
    m_gameName = shown;
    // The game's map keeps the name it goes by now.
    if (auto it = m_games.find(title); it != m_games.end() && it->name != shown) {
        it->name = shown;
        m_settings.setValue(gamesGroup + u'/' + title + u'/' + gameNameKey, shown);
        if (title == m_playingTitle)
            Q_EMIT playingChanged();
    }
    const bool editing = m_editingGame;
    // Another game's map is not this one's: the editor goes back to the default.
    if (otherGame && m_editingGame)
        m_editingGame = false;
    Q_EMIT gameChanged();
    if (editing != m_editingGame) {
        Q_EMIT editingGameChanged();
        Q_EMIT bindingsChanged();
    }
}

void KeyMap::setEditingGame(bool editing)
{
    editing = editing && !m_gameTitle.isEmpty();
    if (editing == m_editingGame)
        return;
    const Bindings before = bindings();
    m_editingGame = editing;
    Q_EMIT editingGameChanged();
    if (bindings() != before)
        Q_EMIT bindingsChanged();
}

void KeyMap::adoptGameMap()
{
    const QString wanted = wantedTitle();
    if (wanted == m_playingTitle)
        return;
    const bool sameTable = playing() == (m_games.contains(wanted) ? m_games.value(wanted).bindings : m_default);
    m_playingTitle = wanted;
    Q_EMIT playingChanged();
    if (!sameTable) {
        ++m_revision;
        Q_EMIT revisionChanged();
    }
}

void KeyMap::forgetGameMap()
{
    const Bindings edited = bindings();
    const Bindings played = playing();
    if (!m_games.remove(m_gameTitle))
        return;
    m_settings.remove(gamesGroup + u'/' + m_gameTitle);
    Q_EMIT gameChanged();
    if (bindings() != edited)
        Q_EMIT bindingsChanged();
    // A map that is gone cannot go on playing: the default does at once, and capture lets go of
    // what its keys held, as after any edit of the map that plays.
    if (m_playingTitle == m_gameTitle) {
        m_playingTitle.clear();
        Q_EMIT playingChanged();
        if (played != m_default) {
            ++m_revision;
            Q_EMIT revisionChanged();
        }
    }
}

void KeyMap::setBindings(const Bindings &bindings)
{
    Bindings &target = editTarget();
    if (target == bindings)
        return;
    target = bindings;
    Q_EMIT bindingsChanged();
    if (editsPlaying())
        Q_EMIT playingChanged();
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
        if (it.value().plain() == action.plain())
            found.append(it.key());
    }
    std::sort(found.begin(), found.end());
    return found;
}

void KeyMap::bind(quint16 keyCode, PadAction action)
{
    // A key given to a turbo button plays it as its other keys do.
    if (action.kind() == PadAction::Kind::button && action.turboRate() == 0) {
        if (const int rate = turboRate(action.padButton()); rate > 0)
            action = PadAction::turbo(action.padButton(), rate);
    }
    Bindings &target = editTarget();
    const auto it = target.find(keyCode);
    if (it == target.end() || *it != action) {
        target.insert(keyCode, action);
        Q_EMIT bindingsChanged();
        if (editsPlaying())
            Q_EMIT playingChanged();
    }
    save();
}

int KeyMap::turboRate(PadButton button) const
{
    const QList<quint16> bound = keys(PadAction::button(button));
    return bound.isEmpty() ? 0 : bindings().constFind(bound.first())->turboRate();
}

void KeyMap::setTurbo(PadButton button, int rate)
{
    const QList<quint16> bound = keys(PadAction::button(button));
    if (bound.isEmpty())
        return;
    const PadAction action = rate > 0 ? PadAction::turbo(button, rate) : PadAction::button(button);
    Bindings &target = editTarget();
    bool changed = false;
    for (quint16 key : bound) {
        auto it = target.find(key);
        if (it != target.end() && *it != action) {
            *it = action;
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT bindingsChanged();
        if (editsPlaying())
            Q_EMIT playingChanged();
    }
    save();
}

void KeyMap::unbind(quint16 keyCode)
{
    if (editTarget().remove(keyCode)) {
        Q_EMIT bindingsChanged();
        if (editsPlaying())
            Q_EMIT playingChanged();
    }
    save();
}

void KeyMap::save()
{
    if (m_editingGame && gameHasMap()) {
        const QString group = gamesGroup + u'/' + m_gameTitle + u'/';
        m_settings.setValue(group + gameNameKey, m_games.value(m_gameTitle).name);
        m_settings.setValue(group + bindingsKey, encode(m_games.value(m_gameTitle).bindings));
    } else {
        m_settings.setValue(bindingsKey, encode(m_default));
    }
    // Capture forgets its held keys when what plays changed under them.
    if (editsPlaying()) {
        ++m_revision;
        Q_EMIT revisionChanged();
    }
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
