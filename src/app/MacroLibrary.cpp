/*
 * Keeps the user's macros as an editable list on the window's side, stores them in the settings
 * and gives the input core copies to play. An edit changes an entry, then goes through changed(),
 * which writes the array anew, posts the playable macros and their buttons to the core, and
 * announces the new list. Play, stop and record requests are posted the same way, and their
 * results come back later through the watch on the player and the recorder's ended signal. The
 * constructor loads before it hands over, so the core starts with the stored macros. The entries
 * themselves are never shared with the core's thread.
 */
#include "MacroLibrary.h"

#include "InputCore.h"
#include "model/CrossThread.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

namespace tovrin {

namespace {

const QString arrayKey = QStringLiteral("macros");

// The position in this array is the numeric value of the trigger, cast both ways in load() and
// save(). A new trigger needs its name at the matching place here and its label at the same place
// in triggerLabels().
constexpr std::array<QLatin1StringView, 3> triggerNames
    = {QLatin1StringView("press"), QLatin1StringView("hold"), QLatin1StringView("toggle")};

// A missing or unknown name falls back to press, so such a setting never costs the user the macro.
MacroTrigger triggerFromName(const QString &name)
{
    for (std::size_t i = 0; i < triggerNames.size(); ++i) {
        if (name == triggerNames[i])
            return static_cast<MacroTrigger>(i);
    }
    return MacroTrigger::press;
}

// Brings nodes and problem in line with the text, and must run after each change of it. Exactly
// one side is filled from the result: a text that fails leaves no old nodes behind to be played,
// and one that parses clears the old problem.
void read(MacroLibrary::Entry &entry)
{
    auto parsed = MacroScript::parse(entry.text);
    if (auto *nodes = std::get_if<std::vector<MacroNode>>(&parsed)) {
        entry.nodes = std::move(*nodes);
        entry.problem.reset();
    } else {
        entry.nodes.clear();
        entry.problem = std::get<MacroError>(parsed);
    }
}

// Outer blanks go and inner runs become one space before the length is cut, so "  My   macro "
// gives "My macro". A name of blanks alone comes out empty, which callers have to handle.
QString cutName(const QString &name)
{
    return name.simplified().left(MacroLibrary::maxNameLength);
}

} // namespace

MacroLibrary::MacroLibrary(QSettings &settings, const InputThread &input, QObject *parent)
    : QObject(parent), m_settings(settings), m_input(input)
{
    load();
    InputCore &core = m_input.core();
    m_playingWatch = mirror(
        &core.macros, &MacroPlayer::playingChanged, [](const MacroPlayer &player) { return player.playing(); }, this,
        [this](const QList<int> &playing) { setPlaying(playing); });
    // However it ended, stopped or at a limit; queued when the core has a thread of its own.
    connect(&core.recorder, &MacroRecorder::ended, this, &MacroLibrary::keepRecording);
    handOver();
}

MacroLibrary::~MacroLibrary()
{
    // Ends the watch while the members that setPlaying() writes still exist.
    disconnect(m_playingWatch);
}

// Reads at most maxMacros stored entries. What is skipped or lies beyond that stays in the
// settings only until the next save(), which replaces the whole array.
void MacroLibrary::load()
{
    const int size = std::min(m_settings.beginReadArray(arrayKey), maxMacros);
    for (int i = 0; i < size; ++i) {
        m_settings.setArrayIndex(i);
        Entry entry;
        bool ok = false;
        entry.id = m_settings.value(QStringLiteral("id")).toInt(&ok);
        // A hand-edited file may repeat an id or drop one: the first of each stays.
        if (!ok || entry.id <= 0 || find(entry.id))
            continue;
        entry.name = cutName(m_settings.value(QStringLiteral("name")).toString());
        if (entry.name.isEmpty())
            entry.name = tr("宏 %1").arg(entry.id);
        // One character past the limit is kept, so a text that is too long stays too long instead
        // of being cut into a different one that fits.
        entry.text = m_settings.value(QStringLiteral("text")).toString().left(MacroScript::maxTextLength + 1);
        entry.repeat = std::clamp(m_settings.value(QStringLiteral("repeat"), 1).toInt(), 0, MacroScript::maxLoopCount);
        entry.trigger = triggerFromName(m_settings.value(QStringLiteral("trigger")).toString());
        // A button another macro took first stays with it.
        if (const auto button = padButtonFromRawValue(m_settings.value(QStringLiteral("gamepadButton")).toString())) {
            // The button's enum value serves as its index into allPadButtons, which save() and
            // handOver() use to get the button back, so the two orders must agree.
            const int index = static_cast<int>(*button);
            if (std::none_of(
                    m_entries.cbegin(), m_entries.cend(), [index](const Entry &e) { return e.gamepadButton == index; }))
                entry.gamepadButton = index;
        }
        // Nodes are not stored; they are parsed again from the text at each load.
        read(entry);
        m_entries.append(entry);
    }
    m_settings.endArray();
}

void MacroLibrary::save()
{
    // Without this, a shorter list would leave the keys of the old tail behind: after going from
    // five macros to four, the fifth would still be in the file.
    m_settings.remove(arrayKey);
    m_settings.beginWriteArray(arrayKey, static_cast<int>(m_entries.size()));
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        m_settings.setArrayIndex(i);
        m_settings.setValue(QStringLiteral("id"), entry.id);
        m_settings.setValue(QStringLiteral("name"), entry.name);
        m_settings.setValue(QStringLiteral("text"), entry.text);
        m_settings.setValue(QStringLiteral("repeat"), entry.repeat);
        m_settings.setValue(QStringLiteral("trigger"), triggerNames[static_cast<std::size_t>(entry.trigger)]);
        m_settings.setValue(QStringLiteral("gamepadButton"),
            entry.gamepadButton < 0 ? QString() : QString(rawValue(allPadButtons[std::size_t(entry.gamepadButton)])));
    }
    m_settings.endArray();
}

// The last step of each edit to the entries. Call it once, after the entries are consistent, since
// it saves and posts them as they stand.
void MacroLibrary::changed()
{
    save();
    handOver();
    Q_EMIT listChanged();
}

// List and buttons travel in one call, as copies, so nothing else sent to the core can run between
// the two updates. A button belongs to at most one entry, which load() and setGamepadButton() see
// to, so no insert overwrites another.
void MacroLibrary::handOver() const
{
    QHash<PadButton, int> buttons;
    for (const Entry &entry : m_entries) {
        if (entry.gamepadButton >= 0)
            buttons.insert(allPadButtons[std::size_t(entry.gamepadButton)], entry.id);
    }
    m_input.post([macros = playable(), buttons](InputCore &core) {
        core.macros.setMacros(macros);
        core.gamepads.setMacroButtons(buttons);
    });
}

// Leaves out macros whose text has an error and those that parse to nothing; they stay in the list
// for editing.
QList<Macro> MacroLibrary::playable() const
{
    QList<Macro> macros;
    for (const Entry &entry : m_entries) {
        if (!entry.problem && !entry.nodes.empty())
            macros.append({entry.id, entry.name, entry.nodes, entry.repeat, entry.trigger});
    }
    return macros;
}

QVariantList MacroLibrary::list() const
{
    QVariantList list;
    for (const Entry &entry : m_entries) {
        list.append(QVariantMap {
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("playing"), m_playing.contains(entry.id)},
            {QStringLiteral("error"), error(entry.id)},
        });
    }
    return list;
}

// The pointer goes into m_entries and holds only until an entry is added or removed.
MacroLibrary::Entry *MacroLibrary::find(int id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

const MacroLibrary::Entry *MacroLibrary::find(int id) const
{
    return const_cast<MacroLibrary *>(this)->find(id);
}

// Returns the new id, or 0 when the list is full; ids start at 1, so 0 is never a macro. The id is
// one above the highest in use: 1, 2 and 5 give 6, and the gap is not filled. A text with errors
// is added too.
int MacroLibrary::add(const QString &name, const QString &text)
{
    if (m_entries.size() >= maxMacros)
        return 0;
    int id = 1;
    for (const Entry &entry : std::as_const(m_entries))
        id = std::max(id, entry.id + 1);
    Entry entry;
    entry.id = id;
    entry.name = cutName(name);
    if (entry.name.isEmpty())
        entry.name = tr("宏 %1").arg(id);
    entry.text = text;
    read(entry);
    m_entries.append(entry);
    changed();
    return id;
}

// The number in the name counts entries and can differ from the id: with ids 1 and 5 the new macro
// is named with 3 and gets id 6.
int MacroLibrary::create()
{
    // A first text that reads and shows the format: press A, wait, three times.
    return add(tr("宏 %1").arg(m_entries.size() + 1),
        QStringLiteral("# A 0.1s = A held for 0.1 s; 0.2s alone waits\nLOOP 3\n    A 0.1s\n    0.2s\nEND\n"));
}

void MacroLibrary::remove(int id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
    if (it == m_entries.end())
        return;
    m_entries.erase(it);
    changed();
}

void MacroLibrary::rename(int id, const QString &name)
{
    Entry *entry = find(id);
    // The cut name is compared, so a change in surplus blanks alone saves nothing, and a blank
    // name leaves the old one.
    const QString cut = cutName(name);
    if (!entry || cut.isEmpty() || cut == entry->name)
        return;
    entry->name = cut;
    changed();
}

QString MacroLibrary::name(int id) const
{
    const Entry *entry = find(id);
    return entry ? entry->name : QString();
}

QString MacroLibrary::text(int id) const
{
    const Entry *entry = find(id);
    return entry ? entry->text : QString();
}

// The text is stored even when it does not parse; the macro then drops out of playable() until a
// later text does.
void MacroLibrary::setText(int id, const QString &text)
{
    Entry *entry = find(id);
    if (!entry || entry->text == text)
        return;
    entry->text = text;
    read(*entry);
    changed();
}

QString MacroLibrary::error(int id) const
{
    const Entry *entry = find(id);
    if (!entry || !entry->problem)
        return {};
    return tr("第 %1 行第 %2 列：%3")
        .arg(entry->problem->line)
        .arg(entry->problem->column)
        .arg(entry->problem->message);
}

int MacroLibrary::errorLine(int id) const
{
    const Entry *entry = find(id);
    return entry && entry->problem ? entry->problem->line : 0;
}

int MacroLibrary::repeat(int id) const
{
    const Entry *entry = find(id);
    return entry ? entry->repeat : 1;
}

void MacroLibrary::setRepeat(int id, int repeat)
{
    Entry *entry = find(id);
    // Clamped before the comparison: -3 becomes 0, and if the macro already has 0, nothing is
    // saved.
    repeat = std::clamp(repeat, 0, MacroScript::maxLoopCount);
    if (!entry || entry->repeat == repeat)
        return;
    entry->repeat = repeat;
    changed();
}

int MacroLibrary::trigger(int id) const
{
    const Entry *entry = find(id);
    return entry ? static_cast<int>(entry->trigger) : 0;
}

// An out-of-range trigger is ignored, not clamped as a repeat count is.
void MacroLibrary::setTrigger(int id, int trigger)
{
    Entry *entry = find(id);
    if (!entry || trigger < 0 || trigger >= static_cast<int>(triggerNames.size())
        || static_cast<int>(entry->trigger) == trigger)
        return;
    entry->trigger = static_cast<MacroTrigger>(trigger);
    changed();
}

int MacroLibrary::gamepadButton(int id) const
{
    const Entry *entry = find(id);
    return entry ? entry->gamepadButton : -1;
}

void MacroLibrary::setGamepadButton(int id, int button)
{
    Entry *entry = find(id);
    // An index outside the buttons means no button, the same as -1.
    if (button < -1 || button >= static_cast<int>(allPadButtons.size()))
        button = -1;
    if (!entry || entry->gamepadButton == button)
        return;
    if (button >= 0) {
        // The button moves to this macro: if macro 1 has button 4 and macro 2 asks for it, macro 1
        // ends with -1. Both changes go out in the single changed() below.
        for (Entry &other : m_entries) {
            if (other.gamepadButton == button)
                other.gamepadButton = -1;
        }
    }
    entry->gamepadButton = button;
    changed();
}

QStringList MacroLibrary::triggerLabels()
{
    return {tr("按一下播放一遍"), tr("按住时重复"), tr("按一下开始，再按停止")};
}

// Only asks; m_playing changes when the player's own state comes back through setPlaying().
void MacroLibrary::play(int id)
{
    m_input.post([id](InputCore &core) { core.macros.play(id); });
}

void MacroLibrary::stop(int id)
{
    m_input.post([id](InputCore &core) { core.macros.stop(id); });
}

void MacroLibrary::stopAll()
{
    m_input.post([](InputCore &core) { core.macros.stopAll(); });
}

void MacroLibrary::setPlaying(const QList<int> &playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
    // The rows of list() carry the playing flag, so the list has changed as well.
    Q_EMIT listChanged();
}

void MacroLibrary::startRecording()
{
    if (m_recording)
        return;
    // The recorder is given what is already held when the call runs, because its later input is
    // changes alone and a button pressed earlier would otherwise be missed.
    m_input.post([](InputCore &core) { core.recorder.start(core.pad.pressed(), core.pad.sticks()); });
    setRecording(true);
}

void MacroLibrary::stopRecording()
{
    if (!m_recording)
        return;
    // The recording flag stays on until the recorder's ended signal reaches keepRecording(), so a
    // new start is ignored until the text has arrived.
    m_input.post([](InputCore &core) { core.recorder.stop(); });
}

void MacroLibrary::keepRecording(const QString &text)
{
    // Cleared first, so that recording can start again even when the text is empty or the list is
    // full. In the full case add() gives 0 and recorded() is not sent.
    setRecording(false);
    if (text.isEmpty())
        return;
    const int id = add(tr("录制 %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))), text);
    if (id != 0)
        Q_EMIT recorded(id);
}

void MacroLibrary::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    Q_EMIT recordingChanged();
}

void MacroLibrary::setFileError(const QString &error)
{
    if (m_fileError == error)
        return;
    m_fileError = error;
    Q_EMIT fileErrorChanged();
}

bool MacroLibrary::exportTo(int id, const QUrl &file)
{
    const Entry *entry = find(id);
    if (!entry)
        return false;
    // QSaveFile replaces the target only at commit, so a failed export leaves an existing file as
    // it was.
    QSaveFile out(file.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(entry->text.toUtf8()) < 0 || !out.commit()) {
        setFileError(tr("无法保存 %1：%2").arg(file.toLocalFile(), out.errorString()));
        return false;
    }
    setFileError({});
    return true;
}

int MacroLibrary::importFrom(const QUrl &file)
{
    const QString path = file.toLocalFile();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        setFileError(tr("无法打开 %1：%2").arg(path, in.errorString()));
        return 0;
    }
    // One byte past the limit tells a file that is too long from one that just fits.
    const QByteArray bytes = in.read(MacroScript::maxTextLength * 4 + 1);
    const QString text = QString::fromUtf8(bytes);
    // UTF-8 needs at most four bytes a character, so more bytes than that cannot fit the limit;
    // the second test counts the decoded characters, which plain ASCII text can exceed well below
    // the byte limit.
    if (bytes.size() > MacroScript::maxTextLength * 4 || text.size() > MacroScript::maxTextLength) {
        setFileError(tr("%1 太大，不像是宏").arg(path));
        return 0;
    }
    // A file whose text has errors is imported all the same and shows its error in the list. The
    // name keeps inner dots: "a.b.txt" gives "a.b".
    const int id = add(QFileInfo(path).completeBaseName(), text);
    setFileError(id == 0 ? tr("宏已经有 %1 个，删掉一些再导入").arg(maxMacros) : QString());
    return id;
}

} // namespace tovrin
