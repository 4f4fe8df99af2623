/*
 * Feeds hand-built SDL events to a GamepadTranslator and checks which events it gives back, so
 * neither a controller nor a thread takes part. A test attaches one or two controllers, sends a
 * list of events through readQueue(), which stands for one read, and compares the result as text
 * from texts(). The text of a button or stick event doesn't say which controller it came from, so
 * ids() is compared as well where that matters. Each test makes its own translator, which keeps
 * its state between reads. The tests therefore take the "added" events first, or they would turn
 * up in the next comparison.
 */
#include "gamepad/GamepadTranslator.h"
#include "model/PadState.h"

#include <SDL.h>

#include <QTest>

#include <cmath>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// The expected texts spell these ids out, as in "added Controller 7" and "removed 7", so a new
// value here means changing those too.
constexpr qint32 first = 7;
constexpr qint32 second = 9;

// SDL's events as its game controller layer queues them.
SDL_Event buttonEvent(qint32 id, int sdlButton, bool down)
{
    SDL_Event event;
    // SDL_Event is a union. Without zeroing, the fields not set below would hold indeterminate
    // values.
    SDL_zero(event);
    // Type and state both say whether the button is down, and they are kept in agreement so that a
    // test holds whichever of the two is read.
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.which = id;
    event.cbutton.button = Uint8(sdlButton);
    event.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

SDL_Event axisEvent(qint32 id, int sdlAxis, qint16 value)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = id;
    event.caxis.axis = Uint8(sdlAxis);
    event.caxis.value = value;
    return event;
}

SDL_Event removedEvent(qint32 id)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_CONTROLLERDEVICEREMOVED;
    // For a removal SDL puts the instance id here, the same number that button and axis events
    // carry. Only in SDL's "added" event is this field a device index.
    event.cdevice.which = id;
    return event;
}

// A trigger at travel in [0, 1], as the game controller layer reports it.
qint16 travel(double fraction)
{
    // Rounds to the nearest step: 0.45 * 32767 = 14745.15 gives 14745, and 1.0 gives 32767. A
    // fraction above 1 would not fit a qint16.
    return qint16(std::lround(fraction * SDL_JOYSTICK_AXIS_MAX));
}

// The axes stand in SDL's order: left x, left y, right x, right y, left trigger, right trigger.
// Left out, all six are 0, which is a controller at rest.
OpenedController controller(qint32 id, std::array<qint16, 6> axes = {})
{
    return {id, u"Controller %1"_s.arg(id), axes};
}

// Each event as the console's line it stands for, or what it says otherwise.
QByteArrayList texts(const std::vector<GamepadEvent> &events)
{
    // One text per event, in the order given, so an entry here belongs to the entry of ids() at
    // the same index.
    QByteArrayList texts;
    for (const GamepadEvent &event : events) {
        switch (event.type) {
        case GamepadEvent::Type::added:
            texts << "added " + event.name.toUtf8();
            break;
        case GamepadEvent::Type::removed:
            texts << "removed " + QByteArray::number(event.id);
            break;
        case GamepadEvent::Type::button: {
            const PadState::ButtonCommand command = PadState::buttonCommand(event.down, event.button);
            texts << QByteArray(command.data(), command.size());
            break;
        }
        case GamepadEvent::Type::stick:
            texts << PadState::stickCommand(event.side, event.point);
            break;
        case GamepadEvent::Type::unreadable:
            // An empty list still leaves the word and its trailing space, "unreadable ", which is
            // how the tests see that the list was cleared.
            texts << "unreadable " + event.unreadable.join(u',').toUtf8();
            break;
        case GamepadEvent::Type::reading:
            texts << "reading";
            break;
        }
    }
    return texts;
}

QList<qint32> ids(const std::vector<GamepadEvent> &events)
{
    QList<qint32> ids;
    for (const GamepadEvent &event : events)
        ids << event.id;
    return ids;
}

using Events = QList<SDL_Event>;

// One read of SDL's queue.
std::vector<GamepadEvent> readQueue(GamepadTranslator &translator, const Events &events)
{
    // All events go in before the single take(). Taking after each one would make every event a
    // read of its own, and the rows about several moves in one read would no longer test that.
    for (const SDL_Event &event : events)
        translator.translate(event);
    return translator.take();
}

} // namespace

// Lets a list of SDL_Event be a column of test data. It stands outside the unnamed namespace
// because it specialises a Qt template, which has to happen at global scope.
Q_DECLARE_METATYPE(SDL_Event)

class TestGamepadTranslator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row,
    // so the two must be renamed together.
    void buttonsByPosition_data();
    void buttonsByPosition();
    void triggers_data();
    void triggers();
    void sticks_data();
    void sticks();
    void attachedAsTheyRest();
    void othersIgnored();
    void removal();
    void unreadableOncePerChange();
};

void TestGamepadTranslator::buttonsByPosition_data()
{
    // The column types must be exactly those QFETCH asks for. That is why the rows cast SDL's
    // enumerators to int.
    QTest::addColumn<int>("sdlButton");
    QTest::addColumn<QByteArray>("button");

    // Buttons are paired by where they sit, not by their letter: SDL's A is the bottom one and
    // must come out as B, and likewise X and Y change places.
    QTest::newRow("bottom") << int(SDL_CONTROLLER_BUTTON_A) << "B"_ba;
    QTest::newRow("right") << int(SDL_CONTROLLER_BUTTON_B) << "A"_ba;
    QTest::newRow("left") << int(SDL_CONTROLLER_BUTTON_X) << "Y"_ba;
    QTest::newRow("top") << int(SDL_CONTROLLER_BUTTON_Y) << "X"_ba;
    QTest::newRow("back") << int(SDL_CONTROLLER_BUTTON_BACK) << "MINUS"_ba;
    QTest::newRow("guide") << int(SDL_CONTROLLER_BUTTON_GUIDE) << "HOME"_ba;
    QTest::newRow("start") << int(SDL_CONTROLLER_BUTTON_START) << "PLUS"_ba;
    QTest::newRow("left stick") << int(SDL_CONTROLLER_BUTTON_LEFTSTICK) << "LSTICK"_ba;
    QTest::newRow("right stick") << int(SDL_CONTROLLER_BUTTON_RIGHTSTICK) << "RSTICK"_ba;
    QTest::newRow("left shoulder") << int(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) << "L"_ba;
    QTest::newRow("right shoulder") << int(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) << "R"_ba;
    QTest::newRow("d-pad up") << int(SDL_CONTROLLER_BUTTON_DPAD_UP) << "DUP"_ba;
    QTest::newRow("d-pad down") << int(SDL_CONTROLLER_BUTTON_DPAD_DOWN) << "DDOWN"_ba;
    QTest::newRow("d-pad left") << int(SDL_CONTROLLER_BUTTON_DPAD_LEFT) << "DLEFT"_ba;
    QTest::newRow("d-pad right") << int(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) << "DRIGHT"_ba;
    QTest::newRow("share") << int(SDL_CONTROLLER_BUTTON_MISC1) << "CAPTURE"_ba;
    // An empty name marks a button without a counterpart. buttonsByPosition() then expects no
    // event at all, neither for the press nor for the release.
    QTest::newRow("paddle") << int(SDL_CONTROLLER_BUTTON_PADDLE1) << QByteArray();
    QTest::newRow("touchpad") << int(SDL_CONTROLLER_BUTTON_TOUCHPAD) << QByteArray();
}

void TestGamepadTranslator::buttonsByPosition()
{
    QFETCH(int, sdlButton);
    QFETCH(QByteArray, button);
    GamepadTranslator translator;
    translator.attach(controller(first));
    translator.take();

    // Each in the read it came in; an unmapped button never.
    const std::vector<GamepadEvent> down = readQueue(translator, {buttonEvent(first, sdlButton, true)});
    QCOMPARE(texts(down), button.isEmpty() ? QByteArrayList() : QByteArrayList {"press " + button});
    QCOMPARE(ids(down), button.isEmpty() ? QList<qint32>() : QList<qint32> {first});
    QCOMPARE(texts(readQueue(translator, {buttonEvent(first, sdlButton, false)})),
        button.isEmpty() ? QByteArrayList() : QByteArrayList {"release " + button});
}

void TestGamepadTranslator::triggers_data()
{
    QTest::addColumn<int>("sdlAxis");
    QTest::addColumn<QByteArray>("button");

    QTest::newRow("left") << int(SDL_CONTROLLER_AXIS_TRIGGERLEFT) << "ZL"_ba;
    QTest::newRow("right") << int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) << "ZR"_ba;
}

void TestGamepadTranslator::triggers()
{
    QFETCH(int, sdlAxis);
    QFETCH(QByteArray, button);
    GamepadTranslator translator;
    translator.attach(controller(first));
    QCOMPARE(texts(translator.take()), QByteArrayList {"added Controller 7"});

    // Up to 50 % nothing; past it pressed; back to 45 % still held; under 40 % let go.
    const QList<std::pair<double, QByteArrayList>> steps {
        {0.45, {}},
        {0.55, {"press " + button}},
        {0.45, {}},
        {0.42, {}},
        {0.38, {"release " + button}},
        {0.48, {}},
        {1.0, {"press " + button}},
        {0.0, {"release " + button}},
    };
    // One translator goes through all the steps, so their order matters. 0.45 gives nothing the
    // first time because the trigger is still released, and nothing the second time because it is
    // still held. After the release at 0.38, 0.48 must not press again, since only passing 50 %
    // does.
    for (const auto &[fraction, lines] : steps)
        QVERIFY2(texts(readQueue(translator, {axisEvent(first, sdlAxis, travel(fraction))})) == lines,
            qPrintable(u"at %1"_s.arg(fraction)));
}

// SDL's y axis grows downwards and the console's upwards, so the sign turns: -32768 in gives 32767
// out. Full right and full down together lie outside the stick's circle and are brought back to
// its edge, 32767 / √2 ≈ 23170 on each axis.
void TestGamepadTranslator::sticks_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<QByteArrayList>("lines");

    // Up on the controller is up on the console.
    QTest::newRow("up") << Events {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTY, -32768)}
                        << QByteArrayList {"setStick LEFT 0 32767"};
    QTest::newRow("right stick full right")
        << Events {axisEvent(first, SDL_CONTROLLER_AXIS_RIGHTX, 32767)} << QByteArrayList {"setStick RIGHT 32767 0"};
    // Both axes of a stick in one read are one move; each side its own.
    QTest::newRow("x and y together") << Events {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 32767),
        axisEvent(first, SDL_CONTROLLER_AXIS_LEFTY, 32767), axisEvent(first, SDL_CONTROLLER_AXIS_RIGHTY, 32767)}
                                      << QByteArrayList {"setStick LEFT 23170 -23170", "setStick RIGHT 0 -32768"};
    // Within one read only where the stick ended counts.
    QTest::newRow("the last of a read") << Events {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 32767),
        axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, -32768)}
                                        << QByteArrayList {"setStick LEFT -32768 0"};
    // The dead zone is the centre, where the stick already is.
    QTest::newRow("inside the dead zone")
        << Events {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 2000)} << QByteArrayList();
    // What counts is where the stick was last told to be. It was at the centre before the read and
    // is there again after it, so the flick between is not told.
    QTest::newRow("out and back in one read")
        << Events {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 32767), axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 0)}
        << QByteArrayList();
    // A stick move that came before a button goes before it, and one after it after it.
    QTest::newRow("stick, then button") << Events {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 32767),
        buttonEvent(first, SDL_CONTROLLER_BUTTON_A, true)}
                                        << QByteArrayList {"setStick LEFT 32767 0", "press B"};
    QTest::newRow("button, then stick") << Events {buttonEvent(first, SDL_CONTROLLER_BUTTON_A, true),
        axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 32767)}
                                        << QByteArrayList {"press B", "setStick LEFT 32767 0"};
    // A trigger arrives as an axis event but leaves as a button, so it too must let the waiting
    // stick move go first.
    QTest::newRow("stick, then trigger") << Events {axisEvent(first, SDL_CONTROLLER_AXIS_RIGHTY, -32768),
        axisEvent(first, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767)}
                                         << QByteArrayList {"setStick RIGHT 0 32767", "press ZL"};
}

void TestGamepadTranslator::sticks()
{
    QFETCH(Events, events);
    QFETCH(QByteArrayList, lines);
    GamepadTranslator translator;
    translator.attach(controller(first));
    translator.take();

    QCOMPARE(texts(readQueue(translator, events)), lines);
    // A read with nothing new says nothing.
    QCOMPARE(texts(translator.take()), QByteArrayList());
}

void TestGamepadTranslator::attachedAsTheyRest()
{
    GamepadTranslator translator;
    // A controller that comes with its right trigger pulled and its left stick pushed.
    translator.attach(controller(first, {32767, 0, 0, 0, 0, travel(0.6)}));
    QVERIFY(translator.has(first));
    // The controller itself comes first, then what it holds, then its sticks. The trigger at 0.6
    // is past the 50 % that counts as pressed.
    QCOMPARE(texts(translator.take()), (QByteArrayList {"added Controller 7", "press ZR", "setStick LEFT 32767 0"}));
    // Known already: it does not come twice.
    translator.attach(controller(first));
    // The second attach gives every axis as 0, yet neither "release ZR" nor a centred stick may
    // come of it: for a known id the new axes are ignored.
    QCOMPARE(texts(translator.take()), QByteArrayList());

    // One at rest comes alone.
    translator.attach(controller(second));
    const std::vector<GamepadEvent> events = translator.take();
    QCOMPARE(texts(events), QByteArrayList {"added Controller 9"});
    QCOMPARE(ids(events), QList<qint32> {second});
}

void TestGamepadTranslator::othersIgnored()
{
    GamepadTranslator translator;
    translator.attach(controller(first));
    translator.take();

    // Events of a controller never attached here (SDL failed to open it), and SDL's others.
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    SDL_Event joystickButton;
    SDL_zero(joystickButton);
    joystickButton.type = SDL_JOYBUTTONDOWN;
    // Carries the id of the attached controller, so only the event's type can rule it out. The
    // events of the second controller are the other way round: known types, unknown id.
    joystickButton.jbutton.which = first;
    QCOMPARE(
        texts(readQueue(translator,
            {buttonEvent(second, SDL_CONTROLLER_BUTTON_A, true), axisEvent(second, SDL_CONTROLLER_AXIS_LEFTX, 32767),
                axisEvent(second, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767), removedEvent(second), quit,
                joystickButton})),
        QByteArrayList());
}

void TestGamepadTranslator::removal()
{
    GamepadTranslator translator;
    translator.attach(controller(first));
    translator.attach(controller(second));
    translator.take();

    // What the leaving controller moved in its last read goes with it; the other one's stays.
    const std::vector<GamepadEvent> events = readQueue(translator,
        {axisEvent(first, SDL_CONTROLLER_AXIS_LEFTX, 32767), axisEvent(second, SDL_CONTROLLER_AXIS_LEFTX, -32768),
            removedEvent(first)});
    // The stick line names no controller, so the ids below prove that it is the second one's. It
    // also comes before the removal, as its move came before it in the read.
    QCOMPARE(texts(events), (QByteArrayList {"setStick LEFT -32768 0", "removed 7"}));
    QCOMPARE(ids(events), (QList<qint32> {second, first}));
    QVERIFY(!translator.has(first));
    // Gone: it is not removed twice, and what SDL still says of it is ignored.
    QCOMPARE(texts(readQueue(translator, {removedEvent(first), buttonEvent(first, SDL_CONTROLLER_BUTTON_A, true)})),
        QByteArrayList());
}

void TestGamepadTranslator::unreadableOncePerChange()
{
    GamepadTranslator translator;
    // None to begin with: nothing to tell.
    translator.setUnreadable({});
    QCOMPARE(texts(translator.take()), QByteArrayList());
    translator.setUnreadable({u"Old Joystick"_s});
    translator.setUnreadable({u"Old Joystick"_s});
    // The same list set twice is told once.
    QCOMPARE(texts(translator.take()), QByteArrayList {"unreadable Old Joystick"});
    translator.setUnreadable({u"Old Joystick"_s, u"Gone Pad"_s});
    translator.setUnreadable({});
    // Unlike stick moves, two changes between takes are both told, in order, and not merged into
    // the last one.
    QCOMPARE(texts(translator.take()), (QByteArrayList {"unreadable Old Joystick,Gone Pad", "unreadable "}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestGamepadTranslator)
#include "tst_gamepadtranslator.moc"
