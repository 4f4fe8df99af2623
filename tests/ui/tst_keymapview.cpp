/*
 * Drives the key-map editor with synthetic key events and with edits made straight on the key map,
 * then checks the bindings, the toggle chord and what the QML pages show. Strokes go through
 * deliver() to a window; during a recording the capture either takes a stroke for the editor or
 * lets it through. Tests build an AppFixture first and then the editor or view that uses its
 * model, so those go away before it. The early tests use a bare editor or a loaded page, while the
 * last two operate the main window through Page with mouse clicks. Editor, page and key map meet
 * only in the shared model, so a change made through one has to appear in the others.
 */
#include "AppFixture.h"
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyNames.h"
#include "ui/KeyMapEditor.h"
#include "ui/ViewTexts.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

// Links in the statically built QML module that the views load from qrc:/Tovrin/Ui. The macro has
// to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Tovrin_UiPlugin)

using namespace tovrin;
using namespace Qt::StringLiterals;
using Target = KeyMapEditor::Target;

namespace {

// Linux input event codes of the keys the tests press.
namespace Evdev {
constexpr quint32 escape = 1;
constexpr quint32 q = 16;
constexpr quint32 leftControl = 29;
constexpr quint32 j = 36;
constexpr quint32 leftShift = 42;
constexpr quint32 f1 = 59;
} // namespace Evdev

// One key event as a window gets it from the platform: the native scan code is the X keycode,
// evdev + 8. A code of 0 stands for an event without one.
struct Stroke
{
    QEvent::Type type = QEvent::KeyPress;
    quint32 evdev = 0;
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
    bool repeat = false;
};
using Strokes = QList<Stroke>;

// The modifiers are whatever the caller passes and are not worked out from earlier strokes, so a
// held Control must be given again with the key pressed after it.
Stroke press(quint32 evdev, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    return {QEvent::KeyPress, evdev, key, modifiers, false};
}

Stroke release(quint32 evdev, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    return {QEvent::KeyRelease, evdev, key, modifiers, false};
}

// A held key sends further KeyPress events, and the repeat flag is what tells them from the first
// press.
Stroke repeat(quint32 evdev, Qt::Key key)
{
    return {QEvent::KeyPress, evdev, key, {}, true};
}

void deliver(QWindow &window, const Stroke &stroke)
{
    // Evdev 36 for J becomes native scan code 44, while 0 stays 0 instead of turning into 8.
    // sendEvent works synchronously and does not take ownership, so an event on the stack is
    // enough. It also runs event filters set on the application before the window sees the event,
    // and needs no focus or shown window.
    QKeyEvent event(
        stroke.type, stroke.key, stroke.modifiers, stroke.evdev ? stroke.evdev + 8 : 0, 0, 0, QString(), stroke.repeat);
    QCoreApplication::sendEvent(&window, &event);
}

// A window that notes every key event that gets through to it.
class ProbeWindow : public QWindow
{
public:
    // The tests compare the length of this list, so a press and its release count as two.
    QList<std::pair<QEvent::Type, int>> received;

protected:
    void keyPressEvent(QKeyEvent *event) override { received.append({event->type(), event->key()}); }
    void keyReleaseEvent(QKeyEvent *event) override { received.append({event->type(), event->key()}); }
};

// The index in allCases() is the number the editor's recordAction() takes, the row number across
// the sections and the suffix of a row's object name. An action that is not in the list gives -1,
// which equals the editor's value for no recorded action.
int actionId(PadAction action)
{
    return int(PadAction::allCases().indexOf(action));
}

// In the classic preset A is played by K and Space and B by J, so binding J to A also takes B's
// only key away.
const PadAction buttonA = PadAction::button(PadButton::a);
const PadAction buttonB = PadAction::button(PadButton::b);
const PadAction slowAction = PadAction::slow();

// The key map stores Mac key codes, a different numbering from the evdev codes above: J is sent as
// 36 and bound as 38.
constexpr quint16 macJ = 38;
constexpr quint16 macQ = 12;
constexpr quint16 macF1 = 122;

// Expected key-map edits, applied to the classic preset the fixture starts from.
struct Edit
{
    quint16 key;
    std::optional<PadAction> action; // none: unbound
};
using Edits = QList<Edit>;

KeyMap::Bindings classicWith(const Edits &edits)
{
    // Bindings are stored by key, so inserting {macJ, buttonA} replaces J's entry for B and no
    // second edit is needed to empty B. The preset is copied first and stays as it was.
    KeyMap::Bindings bindings = KeyMap::preset(KeyMap::Preset::classic);
    for (const Edit &edit : edits) {
        if (edit.action)
            bindings.insert(edit.key, *edit.action);
        else
            bindings.remove(edit.key);
    }
    return bindings;
}

// The expected toggle chord in key-map terms: a Mac key code and EventFlags bits, with 0 for a key
// without modifiers.
struct Chord
{
    quint16 key;
    quint64 modifiers;
};

// Expected wherever a recording must leave the chord alone.
const Chord defaultChord {KeyMap::defaultToggleKey, KeyMap::defaultToggleModifiers};

// Items of the real page, found by walking the item tree: Repeaters and Loaders parent their
// items visually only.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    // The lambda calls itself through the std::function it captures by reference. An item that
    // does not match or is hidden is left out, but its children are still visited. A null root
    // gives an empty list.
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == name && item->isVisible())
            found.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    if (root)
        walk(root);
    return found;
}

// Null stands both for no match and for several, so a duplicate counts as missing. Where the
// number matters the tests call itemsNamed() instead.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> found = itemsNamed(root, name);
    return found.size() == 1 ? found.first() : nullptr;
}

// Sorting by code makes the result independent of the order of the items, so expected lists must
// be written in ascending order.
QList<int> chipCodes(QQuickItem *row)
{
    QList<int> codes;
    for (QQuickItem *chip : itemsNamed(row, u"keyChip"_s))
        codes.append(chip->property("code").toInt());
    std::sort(codes.begin(), codes.end());
    return codes;
}

} // namespace

// Lets these types travel through QVariant for addColumn() and QFETCH. The macro specialises a
// template in the global namespace, so it comes after the unnamed one is closed.
Q_DECLARE_METATYPE(Stroke)
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Edits)
Q_DECLARE_METATYPE(Chord)

class TestKeyMapView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds its tests among the private slots and runs initTestCase() once before the
    // others.
    void initTestCase();

    // Qt Test pairs this with recording() by the _data suffix and runs that test once for each row
    // added here.
    void recording_data();
    void recording();
    void newTargetTakesOver();
    void editorGoingAwayEndsRecording();
    void rowsFollowKeyMap();
    void presetFillsRows();
    void namesFollowLayout();
    void gameMapOnThePage();

    void pageRecordsAndFollows();
    void leavingPageEndsRecording();
};

void TestKeyMapView::initTestCase()
{
    // Key names depend on the current layout, which is global. Fixing it to "us" makes
    // expectations such as "Ctrl+`" hold on a machine with another layout, and a test that
    // switches it has to switch it back.
    const auto us = KeyLayout::fromNames(u"us"_s);
    QVERIFY(us);
    KeyLayout::setCurrent(*us);
}

// From a record button to the end of the recording, key by key, on the classic preset.
void TestKeyMapView::recording_data()
{
    // Each row must stream its values in the order and with the types of these columns, and
    // recording() fetches them by the same names.
    QTest::addColumn<Target>("target");
    QTest::addColumn<Strokes>("strokes");
    // How many of the strokes get through to the window.
    QTest::addColumn<int>("passed");
    // Measured after the last stroke, before the test ends the recording itself.
    QTest::addColumn<bool>("stillRecording");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<Chord>("chord");

    const Target a = Target::of(buttonA);
    const Target toggle = Target::toggle();

    QTest::newRow("J binds to A and leaves B")
        << a << Strokes {press(Evdev::j, Qt::Key_J)} << 0 << false << Edits {{macJ, buttonA}} << defaultChord;
    QTest::newRow("modifiers held with the key are ignored")
        << a << Strokes {press(Evdev::j, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier)} << 0 << false
        << Edits {{macJ, buttonA}} << defaultChord;
    // For an action a modifier is a key like another and ends the recording at once, whereas for
    // the toggle it may be the start of a chord.
    QTest::newRow("a modifier key itself binds")
        << a << Strokes {press(Evdev::leftShift, Qt::Key_Shift, Qt::ShiftModifier)} << 0 << false
        << Edits {{MacKey::leftShift, buttonA}} << defaultChord;
    QTest::newRow("Escape cancels") << a << Strokes {press(Evdev::escape, Qt::Key_Escape)} << 0 << false << Edits {}
                                    << defaultChord;
    // The Qt key alone identifies Escape here, so cancelling must be decided before a missing scan
    // code lets the event go on, as in the next row.
    QTest::newRow("Escape without a scan code cancels")
        << a << Strokes {press(0, Qt::Key_Escape)} << 0 << false << Edits {} << defaultChord;
    // The one stroke that passes is the mail key; it leaves the recording on, and J is then taken.
    QTest::newRow("a key without a code goes on, then J binds")
        << a << Strokes {press(0, Qt::Key_LaunchMail), press(Evdev::j, Qt::Key_J)} << 1 << false
        << Edits {{macJ, buttonA}} << defaultChord;
    // A key still held from before the recording sends repeats. They are swallowed, hence 0
    // passed, but choose nothing.
    QTest::newRow("a repeat is no choice")
        << a << Strokes {repeat(Evdev::j, Qt::Key_J)} << 0 << true << Edits {} << defaultChord;
    // A window that saw the press before the recording began still learns that the key went up.
    QTest::newRow("releases pass") << a << Strokes {release(Evdev::q, Qt::Key_Q)} << 1 << true << Edits {}
                                   << defaultChord;

    // The Control press is swallowed and the recording waits for a key that is not a modifier. Q
    // may keep its binding because the chord needs Control with it.
    QTest::newRow("chord: Control, then Q; Q keeps L")
        << toggle
        << Strokes {press(Evdev::leftControl, Qt::Key_Control, Qt::ControlModifier),
               press(Evdev::q, Qt::Key_Q, Qt::ControlModifier)}
        << 0 << false << Edits {} << Chord {macQ, EventFlags::control};
    // Without modifiers the same press would both toggle and play, so the chord takes Q out of the
    // bindings.
    QTest::newRow("chord: Q alone loses its binding") << toggle << Strokes {press(Evdev::q, Qt::Key_Q)} << 0 << false
                                                      << Edits {{macQ, std::nullopt}} << Chord {macQ, 0};
    // The press is swallowed and the release passes, which makes one event at the window.
    QTest::newRow("chord: Shift alone, pressed and released, keeps recording")
        << toggle
        << Strokes {press(Evdev::leftShift, Qt::Key_Shift, Qt::ShiftModifier), release(Evdev::leftShift, Qt::Key_Shift)}
        << 1 << true << Edits {} << defaultChord;
    // Alt becomes option and Super becomes command. No earlier modifier press is sent, so the
    // chord has to take them from the F1 event itself.
    QTest::newRow("chord: Alt and Super with F1")
        << toggle << Strokes {press(Evdev::f1, Qt::Key_F1, Qt::AltModifier | Qt::MetaModifier)} << 0 << false
        << Edits {} << Chord {macF1, EventFlags::option | EventFlags::command};
    QTest::newRow("chord: Escape with Control cancels")
        << toggle << Strokes {press(Evdev::escape, Qt::Key_Escape, Qt::ControlModifier)} << 0 << false << Edits {}
        << defaultChord;
}

void TestKeyMapView::recording()
{
    QFETCH(Target, target);
    QFETCH(Strokes, strokes);
    QFETCH(int, passed);
    QFETCH(bool, stillRecording);
    QFETCH(Edits, edits);
    QFETCH(Chord, chord);

    test::AppFixture fixture;
    AppModel &model = fixture.model();
    KeyMap &keymap = *model.keymap();
    // classicWith() builds its expectations on this preset, so the test first makes sure that the
    // fresh fixture starts from it.
    QCOMPARE(keymap.bindings(), KeyMap::preset(KeyMap::Preset::classic));
    KeyMapEditor editor;
    editor.setModel(&model);
    ProbeWindow window;

    editor.startRecording(target);
    QVERIFY(editor.target() == target);
    QVERIFY(model.keyboard()->recording());
    for (const Stroke &stroke : std::as_const(strokes))
        deliver(window, stroke);

    // Strokes taken by the recording must not appear at the window as well; the table says how
    // many may.
    QCOMPARE(window.received.size(), passed);
    // The editor and the capture each hold a recording state, and the two must agree at the end of
    // any row.
    QCOMPARE(editor.recording(), stillRecording);
    QCOMPARE(model.keyboard()->recording(), stillRecording);
    // Comparing the whole map also catches a change to a key the row does not mention.
    QCOMPARE(keymap.bindings(), classicWith(edits));
    QCOMPARE(keymap.toggleKey(), chord.key);
    QCOMPARE(keymap.toggleModifiers(), chord.modifiers);

    // Once the recording is over, keys reach the window again untouched.
    editor.stopRecording();
    // Some strokes may have passed already, so J is counted from here. In rows that ended by
    // themselves stopRecording() runs with nothing to stop and must change nothing.
    const qsizetype before = window.received.size();
    deliver(window, press(Evdev::j, Qt::Key_J));
    QCOMPARE(window.received.size(), before + 1);
    QCOMPARE(keymap.bindings(), classicWith(edits));
}

void TestKeyMapView::newTargetTakesOver()
{
    test::AppFixture fixture;
    AppModel &model = fixture.model();
    KeyMapEditor editor;
    editor.setModel(&model);
    ProbeWindow window;
    // Created before the first recording so that it sees both changes: one when capture begins
    // recording and one when J ends it.
    QSignalSpy captureSpy(model.keyboard(), &KeyboardCapture::recordingChanged);

    editor.recordAction(actionId(buttonA));
    QCOMPARE(editor.recordingAction(), actionId(buttonA));
    editor.recordToggle();
    QVERIFY(editor.recordingToggle());
    // -1 means that no action is the target, here because the toggle is.
    QCOMPARE(editor.recordingAction(), -1);
    editor.recordAction(actionId(slowAction));
    QCOMPARE(editor.recordingAction(), actionId(slowAction));
    QVERIFY(!editor.recordingToggle());
    // Capture stepped aside once and stayed aside while the target changed hands.
    QCOMPARE(captureSpy.size(), 1);

    deliver(window, press(Evdev::j, Qt::Key_J));
    // J goes to the last target alone: A keeps its K and Space, and the chord keeps its key.
    QCOMPARE(model.keymap()->action(macJ), std::optional(slowAction));
    QCOMPARE(model.keymap()->keys(buttonA), (QList<quint16> {MacKey::k, MacKey::space}));
    QCOMPARE(model.keymap()->toggleKey(), KeyMap::defaultToggleKey);
    QVERIFY(!model.keyboard()->recording());
    QCOMPARE(captureSpy.size(), 2);
}

void TestKeyMapView::editorGoingAwayEndsRecording()
{
    test::AppFixture fixture;
    AppModel &model = fixture.model();
    ProbeWindow window;
    // Held by pointer so that the editor can be destroyed in mid-recording while the model lives
    // on.
    auto editor = std::make_unique<KeyMapEditor>();
    editor->setModel(&model);
    editor->recordAction(actionId(buttonA));
    QVERIFY(model.keyboard()->recording());

    editor.reset();
    QVERIFY(!model.keyboard()->recording());
    deliver(window, press(Evdev::j, Qt::Key_J));
    // The capture must not stay in recording after its editor is gone, or J would be swallowed
    // here instead of reaching the window.
    QCOMPARE(window.received.size(), 1);
    QCOMPARE(model.keymap()->action(macJ), std::optional(buttonB));
}

// The rows show the key map as it is now, and only rows whose keys changed report a change.
void TestKeyMapView::rowsFollowKeyMap()
{
    test::AppFixture fixture;
    AppModel &model = fixture.model();
    KeyMapEditor editor;
    editor.setModel(&model);

    const QList<KeyMapRows *> &sections = editor.sections();
    QCOMPARE(sections.size(), 4);
    QStringList titles;
    int rows = 0;
    for (KeyMapRows *section : sections) {
        titles << section->title();
        // rows runs on across the sections while row starts again at 0 in each, so rows is the
        // action's index in allCases().
        for (int row = 0; row < section->rowCount(); ++row, ++rows) {
            // The sections together list every action once, in the order of allCases().
            QCOMPARE(section->action(row), PadAction::allCases().at(rows));
            QCOMPARE(section->data(section->index(row), KeyMapRows::ActionRole).toInt(), rows);
            QCOMPARE(section->keys(row), model.keymap()->keys(section->action(row)));
        }
    }
    QCOMPARE(titles, (QStringList {u"按钮"_s, u"左摇杆"_s, u"右摇杆"_s, u"其他"_s}));
    QCOMPARE(rows, PadAction::allCases().size());

    KeyMapRows &buttons = *sections.first();
    QSignalSpy changed(&buttons, &QAbstractItemModel::dataChanged);
    model.keymap()->bind(macJ, buttonA);
    // J moves from B to A, so two rows change, each with its own signal. The row numbers are
    // sorted because the order of the signals does not matter.
    QCOMPARE(changed.size(), 2);
    QList<int> changedRows {changed.at(0).at(0).toModelIndex().row(), changed.at(1).at(0).toModelIndex().row()};
    std::sort(changedRows.begin(), changedRows.end());
    QCOMPARE(changedRows, (QList<int> {0, 1}));
    QCOMPARE(buttons.keys(0), (QList<quint16> {macJ, MacKey::k, MacKey::space}));
    QVERIFY(buttons.keys(1).isEmpty());

    // Each chip is a map with the key's code and its name in the current layout.
    const QVariantList chips = buttons.data(buttons.index(0), KeyMapRows::ChipsRole).toList();
    QCOMPARE(chips.size(), 3);
    QCOMPARE(chips.first().toMap().value(u"code"_s).toInt(), int(macJ));
    QCOMPARE(chips.first().toMap().value(u"name"_s).toString(), u"J"_s);
    QCOMPARE(chips.last().toMap().value(u"name"_s).toString(), u"空格"_s);

    // A save that changes nothing in these rows reports nothing.
    changed.clear();
    model.keymap()->unbind(macF1);
    QCOMPARE(changed.size(), 0);

    // Removing the last key of an action leaves the row empty.
    editor.unbind(macJ);
    editor.unbind(MacKey::k);
    editor.unbind(MacKey::space);
    QVERIFY(buttons.keys(0).isEmpty());
    QVERIFY(buttons.data(buttons.index(0), KeyMapRows::ChipsRole).toList().isEmpty());

    // The page's chord follows too, and notifies only a real change.
    QQuickView view;
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource().
    view.setInitialProperties({{u"model"_s, QVariant::fromValue(&model)}});
    view.setSource(QUrl(u"qrc:/Tovrin/Ui/KeyMapView.qml"_s));
    QObject *chordChip = view.rootObject() ? view.rootObject()->findChild<QObject *>(u"chordChip"_s) : nullptr;
    QVERIFY(chordChip);
    // The signal belongs to a property reached only through QObject here, so the string form of
    // connecting is used.
    QSignalSpy chordSpy(chordChip, SIGNAL(nameChanged()));
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+`"_s);
    model.keymap()->setToggleModifiers(EventFlags::control | EventFlags::shift);
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+Shift+`"_s);
    // Setting the same modifiers a second time must not notify, which keeps the count at 1.
    model.keymap()->setToggleModifiers(EventFlags::control | EventFlags::shift);
    QCOMPARE(chordSpy.size(), 1);
}

// The page edits the default or the running game's own map: the rows follow the choice, and a
// game's map made by its first edit can be given up again.
void TestKeyMapView::gameMapOnThePage()
{
    test::AppFixture fixture;
    KeyMap &keymap = *fixture.model().keymap();
    // An editor apart from the page's own. They share the key map, so the page has to follow edits
    // it did not make.
    KeyMapEditor editor;
    editor.setModel(&fixture.model());
    KeyMapRows &buttons = *editor.sections().first();
    QQuickView view;
    view.setInitialProperties({{u"model"_s, QVariant::fromValue(&fixture.model())}});
    view.setSource(QUrl(u"qrc:/Tovrin/Ui/KeyMapView.qml"_s));
    QVERIFY(view.rootObject());
    // Looks the object up by name on each call. Unlike itemsNamed() this also finds hidden items,
    // which the checks for visible being false need.
    const auto at
        = [&](const char *name) { return view.rootObject()->findChild<QObject *>(QString::fromLatin1(name)); };
    QVERIFY(at("editDefaultMap") && at("editGameMap") && at("forgetGameMap"));
    // No game: the default alone.
    QVERIFY(!at("editGameMap")->property("visible").toBool());
    QVERIFY(at("editDefaultMap")->property("checked").toBool());

    keymap.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
    QVERIFY(at("editGameMap")->property("visible").toBool());
    QCOMPARE(at("editGameMap")->property("text").toString(), u"Sim Quest 的键位"_s);
    // Emitting the signal by name runs the button's handler without a shown window or a mouse
    // click.
    QVERIFY(QMetaObject::invokeMethod(at("editGameMap"), "clicked"));
    QVERIFY(keymap.editingGame());
    // Choosing the game makes no map yet, so there is nothing to give up.
    QVERIFY(!at("forgetGameMap")->property("visible").toBool());
    QCOMPARE(at("mapChoice")->property("footer").toString(), u"这个游戏还在用默认键位：一改就为它单独保存一份。"_s);

    // The first edit makes its map; the default keeps A where it was.
    editor.unbind(MacKey::k);
    QVERIFY(keymap.gameHasMap());
    QVERIFY(!buttons.keys(0).contains(MacKey::k));
    QVERIFY(at("forgetGameMap")->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(at("editDefaultMap"), "clicked"));
    // The same rows object now shows the default map, where K still plays A although the game's
    // map has lost it.
    QVERIFY(buttons.keys(0).contains(MacKey::k));

    // Given up: the game plays the default again.
    QVERIFY(QMetaObject::invokeMethod(at("editGameMap"), "clicked"));
    QVERIFY(QMetaObject::invokeMethod(at("forgetGameMap"), "clicked"));
    QVERIFY(!keymap.gameHasMap());
    QVERIFY(buttons.keys(0).contains(MacKey::k));
}

void TestKeyMapView::namesFollowLayout()
{
    // A layout switch renames keys in the editor's rows, its chord and the controller's hints,
    // with no edit of the bindings.
    const auto us = KeyLayout::fromNames(u"us"_s);
    const auto de = KeyLayout::fromNames(u"de"_s);
    QVERIFY(us && de);
    // A failing QVERIFY or QCOMPARE returns from the test at once; the guard still puts the layout
    // back for the tests that follow.
    const auto restore = qScopeGuard([&] { KeyLayout::setCurrent(*us); });
    KeyLayout::setCurrent(*us);

    test::AppFixture fixture;
    KeyMap &keymap = *fixture.model().keymap();
    constexpr quint16 macY = 16;
    // Code 16 is the key that types Y on the US layout and Z on the German one. It comes before
    // A's other keys, so it is the first chip and leads the hint.
    keymap.bind(macY, buttonA);
    // Only the key of the chord changes; Control stays, which gives "Ctrl+Y".
    keymap.setToggleKey(macY);
    KeyMapEditor editor;
    editor.setModel(&fixture.model());
    KeyMapRows &buttons = *editor.sections().first();
    const auto firstChip = [&] {
        return buttons.data(buttons.index(0), KeyMapRows::ChipsRole).toList().first().toMap().value(u"name"_s);
    };
    QQuickView view;
    view.setInitialProperties({{u"model"_s, QVariant::fromValue(&fixture.model())}});
    view.setSource(QUrl(u"qrc:/Tovrin/Ui/KeyMapView.qml"_s));
    QObject *chordChip = view.rootObject() ? view.rootObject()->findChild<QObject *>(u"chordChip"_s) : nullptr;
    QVERIFY(chordChip);
    const auto hint = [&] { return ViewTexts().buttonKeys(keymap.bindings(), u"A"_s, keymap.namesRevision()); };
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+Y"_s);
    QCOMPARE(firstChip().toString(), u"Y"_s);
    QVERIFY2(hint().startsWith(u"Y/"_s), qPrintable(hint()));

    // Created after the edits above, so the spies count just what the layout switch causes.
    QSignalSpy rows(&buttons, &QAbstractItemModel::dataChanged);
    QSignalSpy names(&keymap, &KeyMap::namesChanged);
    KeyLayout::setCurrent(*de);
    QCOMPARE(names.size(), 1);
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+Z"_s);
    QCOMPARE(firstChip().toString(), u"Z"_s);
    QVERIFY2(hint().startsWith(u"Z/"_s), qPrintable(hint()));
    // One change of names is required exactly, but how many row signals it leads to is left open.
    QVERIFY(!rows.isEmpty());
}

void TestKeyMapView::presetFillsRows()
{
    test::AppFixture fixture;
    AppModel &model = fixture.model();
    KeyMapEditor editor;
    editor.setModel(&model);
    // The position in this list is the number applyPreset() takes: 0 for classic, 1 for 3D action.
    QCOMPARE(editor.presets(), (QStringList {u"经典（方向键 = 十字键）"_s, u"3D 动作（方向键 = 右摇杆）"_s}));

    // Two changes of different fate: the preset replaces the bindings, so F1 is lost, but it
    // leaves the toggle key at Q.
    model.keymap()->bind(macF1, buttonA);
    model.keymap()->setToggleKey(macQ);
    const qint64 revision = model.keymap()->revision();
    editor.applyPreset(1);

    QCOMPARE(model.keymap()->bindings(), KeyMap::preset(KeyMap::Preset::action3D));
    // A preset counts as one change however many keys it moves.
    QCOMPARE(model.keymap()->revision(), revision + 1);
    QCOMPARE(model.keymap()->toggleKey(), macQ);

    const KeyMapRows &buttons = *editor.sections().at(0);
    const KeyMapRows &right = *editor.sections().at(2);
    const QList<quint16> arrows {MacKey::upArrow, MacKey::downArrow, MacKey::leftArrow, MacKey::rightArrow};
    // The buttons section comes first, so an index in allCases() is also a row number there. That
    // would not hold for a later section.
    const int dup = actionId(PadAction::button(PadButton::dup));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(right.keys(i), QList<quint16> {arrows[i]});
        // The Mac codes of 1 to 4 are consecutive: with i = 2 the left arrow is on the right stick
        // and 3 is on the third D-pad direction. The sum is an int, hence the cast.
        QCOMPARE(buttons.keys(dup + i), QList<quint16> {quint16(MacKey::one + i)});
    }
    QCOMPARE(buttons.keys(0), (QList<quint16> {MacKey::k, MacKey::space}));

    editor.applyPreset(0);
    QCOMPARE(model.keymap()->bindings(), KeyMap::preset(KeyMap::Preset::classic));
    // Back on classic the arrows belong to the D-pad again, which leaves the right stick's row
    // without a key.
    QVERIFY(right.keys(0).isEmpty());
    QCOMPARE(buttons.keys(dup), QList<quint16> {MacKey::upArrow});
}

namespace {

// The main window's content on the keys tab, over a fixture model.
class Page
{
public:
    explicit Page(AppModel &model) : m_model(model)
    {
        // Set before the source is loaded, so the main view comes up on the keys tab.
        m_model.setTab(AppModel::MainTab::keys);
        view.setInitialProperties({{u"model"_s, QVariant::fromValue(&model)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl(u"qrc:/Tovrin/Ui/MainView.qml"_s));
        // Mouse clicks go to window coordinates, so the rows the tests click must lie inside this
        // size.
        view.resize(900, 1800);
        view.show();
    }

    // Must hold before a click: settle() waits for a drawn frame, and a window that is not exposed
    // may draw none.
    bool ready() { return view.status() == QQuickView::Ready && QTest::qWaitForWindowExposed(&view); }
    QQuickItem *item(const QString &name) const { return itemNamed(view.rootObject(), name); }
    QQuickItem *row(PadAction action) const { return item(u"actionRow%1"_s.arg(actionId(action))); }
    // Null when the keys page is not shown, since item() skips hidden items.
    KeyMapEditor *editor() const
    {
        QQuickItem *page = item(u"keyMapPage"_s);
        return page ? page->findChild<KeyMapEditor *>() : nullptr;
    }

    // Lays out and draws one frame, so that items shown since the last one have their places.
    bool settle()
    {
        // The spy exists before the update is asked for, so the frame cannot be missed. Without a
        // frame the wait ends with false after five seconds.
        QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
        view.update();
        return swapped.wait(5000);
    }

    bool click(QQuickItem *button)
    {
        // The frame is awaited before the position is read, because a newly shown button may not
        // have been laid out. True says that the click was sent, not that it had an effect.
        if (!button || !button->isVisible() || !settle())
            return false;
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }

    void type(const Stroke &stroke)
    {
        // Uses deliver() so that the scan code travels with the key, as recording depends on it.
        deliver(view, stroke);
        // Repeaters rebuild their chips when the rows change; let deferred deletes run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QQuickView view;

private:
    // A reference, so the fixture has to outlive the page; the tests declare it first.
    AppModel &m_model;
};

// The search stays inside the given row. The button and the prompt take turns there, so a null
// from one and an item from the other tell whether the row is recording.
QQuickItem *recordButtonOf(QQuickItem *owner)
{
    return itemNamed(owner, u"recordButton"_s);
}

QQuickItem *promptOf(QQuickItem *owner)
{
    return itemNamed(owner, u"recordPrompt"_s);
}

} // namespace

void TestKeyMapView::pageRecordsAndFollows()
{
    test::AppFixture fixture;
    AppModel &model = fixture.model();
    Page page(model);
    QVERIFY(page.ready());

    // These pointers are used to the end of the test, so the rows must outlive edits and presets;
    // only their chips are rebuilt.
    QQuickItem *rowA = page.row(buttonA);
    QQuickItem *rowB = page.row(buttonB);
    QVERIFY(rowA && rowB);
    QCOMPARE(chipCodes(rowA), (QList<int> {MacKey::k, MacKey::space}));
    QCOMPARE(chipCodes(rowB), QList<int> {macJ});

    // Plus, then J: J moves from B to A and the prompt turns back into the plus button.
    QVERIFY(page.click(recordButtonOf(rowA)));
    QVERIFY(promptOf(rowA));
    QCOMPARE(promptOf(rowA)->property("text").toString(), u"按下一个键…"_s);
    QVERIFY(!recordButtonOf(rowA));
    QVERIFY(model.keyboard()->recording());
    page.type(press(Evdev::j, Qt::Key_J));
    QCOMPARE(chipCodes(rowA), (QList<int> {macJ, MacKey::k, MacKey::space}));
    QVERIFY(chipCodes(rowB).isEmpty());
    QVERIFY(recordButtonOf(rowA));
    QVERIFY(!promptOf(rowA));
    QVERIFY(!model.keyboard()->recording());

    // Another row's plus takes the recording over; only it shows the prompt.
    QVERIFY(page.click(recordButtonOf(rowA)));
    QVERIFY(page.click(recordButtonOf(rowB)));
    QVERIFY(promptOf(rowB));
    QVERIFY(!promptOf(rowA));
    QCOMPARE(itemsNamed(page.view.rootObject(), u"recordPrompt"_s).size(), 1);
    page.type(press(Evdev::escape, Qt::Key_Escape));
    QVERIFY(itemsNamed(page.view.rootObject(), u"recordPrompt"_s).isEmpty());
    QVERIFY(chipCodes(rowB).isEmpty());

    // A chip's remove button unbinds its key.
    QQuickItem *chipJ = nullptr;
    for (QQuickItem *chip : itemsNamed(rowA, u"keyChip"_s)) {
        if (chip->property("code").toInt() == macJ)
            chipJ = chip;
    }
    // If no chip for J was found, chipJ is null, the lookup gives null and click() returns false,
    // so the test fails here without a crash.
    QVERIFY(page.click(itemNamed(chipJ, u"removeKey"_s)));
    // A mouse click does not go through type(), so deferred deletes are run here; a removed chip
    // still waiting for deletion could otherwise be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(chipCodes(rowA), (QList<int> {MacKey::k, MacKey::space}));
    QVERIFY(!model.keymap()->action(macJ));

    // "更换", Control, then Q: the chip shows the new chord and Q keeps playing L.
    QQuickItem *toggleRow = page.item(u"toggleRow"_s);
    QQuickItem *chordChip = page.item(u"chordChip"_s);
    QVERIFY(toggleRow && chordChip);
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+`"_s);
    QVERIFY(page.click(recordButtonOf(toggleRow)));
    QVERIFY(promptOf(toggleRow));
    page.type(press(Evdev::leftControl, Qt::Key_Control, Qt::ControlModifier));
    // A modifier alone does not finish the chord, so the prompt must stay until Q.
    QVERIFY(promptOf(toggleRow));
    page.type(press(Evdev::q, Qt::Key_Q, Qt::ControlModifier));
    QVERIFY(!promptOf(toggleRow));
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+Q"_s);
    QCOMPARE(model.keymap()->action(macQ), std::optional(PadAction::button(PadButton::l)));

    // An edit from elsewhere shows at once.
    model.keymap()->bind(macF1, buttonB);
    // B has had no key since J moved to A, so F1 is its only chip.
    QCOMPARE(chipCodes(rowB), QList<int> {macF1});

    // Choosing "3D 动作" in the preset menu fills the right stick with the arrows; the menu keeps
    // its title.
    QObject *presets = page.item(u"presetMenu"_s);
    QVERIFY(presets);
    QVERIFY(QMetaObject::invokeMethod(presets, "activated", Q_ARG(int, 1)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(model.keymap()->bindings(), KeyMap::preset(KeyMap::Preset::action3D));
    QCOMPARE(chipCodes(page.row(PadAction::stick(StickSide::right, StickDirection::up))), QList<int> {MacKey::upArrow});
    // The preset replaces the edits made above: F1 is gone and J plays B again.
    QCOMPARE(chipCodes(rowB), QList<int> {macJ});
    QCOMPARE(presets->property("displayText").toString(), u"套用预设"_s);
    QCOMPARE(presets->property("currentIndex").toInt(), -1);
    QCOMPARE(chordChip->property("name").toString(), u"Ctrl+Q"_s);
}

void TestKeyMapView::leavingPageEndsRecording()
{
    test::AppFixture fixture;
    AppModel &model = fixture.model();
    Page page(model);
    QVERIFY(page.ready());

    // The QPointer turns null when the page's editor is destroyed, which shows that it is gone
    // without touching it.
    QPointer<KeyMapEditor> editor = page.editor();
    QVERIFY(editor);
    QVERIFY(page.click(recordButtonOf(page.row(slowAction))));
    QVERIFY(model.keyboard()->recording());

    // Switching tabs hides the page at once and destroys it right after.
    model.setTab(AppModel::MainTab::play);
    // Checked without returning to the event loop, so hiding the page must end the recording by
    // itself. The destruction comes later and is therefore polled for.
    QVERIFY(!model.keyboard()->recording());
    QTRY_VERIFY(!editor);
    page.type(press(Evdev::j, Qt::Key_J));
    QCOMPARE(model.keymap()->action(macJ), std::optional(buttonB));

    // Back on the tab, a fresh page; closing the window ends its recording too.
    model.setTab(AppModel::MainTab::keys);
    // The row is looked up again because the earlier page and its items no longer exist.
    QVERIFY(page.click(recordButtonOf(page.row(slowAction))));
    QVERIFY(model.keyboard()->recording());
    page.view.close();
    QVERIFY(!model.keyboard()->recording());
}

// Provides main() with the application object that windows and key events need. The moc include
// after it is required because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestKeyMapView)
#include "tst_keymapview.moc"
