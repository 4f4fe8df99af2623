#include "RecordingOutput.h"
#include "keyboard/KeyCodes.h"
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyMap.h"
#include "model/PadFront.h"
#include "model/PadState.h"
#include "ui/ControllerShape.h"
#include "ui/PadFrame.h"
#include "ui/ViewTexts.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Tovrin_UiPlugin)

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// A palette whose accent cannot be mistaken for any grey of the drawing.
const QColor windowColour(0xFF, 0xFF, 0xFF);
const QColor textColour(0x00, 0x00, 0x00);
const QColor accentColour(0x1E, 0x6F, 0xD9);

constexpr quint16 keyJ = 38;
constexpr quint16 keyI = 34;
constexpr quint16 keyQ = 12;

PadAction press(PadButton button)
{
    return PadAction::button(button);
}

PadAction push(StickSide side, StickDirection direction)
{
    return PadAction::stick(side, direction);
}

bool near(QColor actual, QColor expected, int tolerance = 3)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// A point of a button's fill clear of its label: the ring of a round button, the end of a
// capsule, the corner of a square.
struct Control
{
    PadButton button;
    QPoint centre;
    QSize shape;
    QPoint sample;
};

const QList<Control> &labelledControls()
{
    static const QList<Control> controls = {
        {PadButton::zl, {110, 26}, {64, 24}, {22, 0}},
        {PadButton::l, {186, 26}, {64, 24}, {22, 0}},
        {PadButton::r, {454, 26}, {64, 24}, {22, 0}},
        {PadButton::zr, {530, 26}, {64, 24}, {22, 0}},
        {PadButton::minus, {265, 100}, {26, 26}, {8, 6}},
        {PadButton::plus, {375, 100}, {26, 26}, {8, 6}},
        {PadButton::capture, {288, 150}, {24, 24}, {9, 9}},
        {PadButton::home, {352, 150}, {28, 28}, {9, 7}},
        {PadButton::x, {490, 92}, {40, 40}, {14, 0}},
        {PadButton::y, {448, 135}, {40, 40}, {14, 0}},
        {PadButton::a, {532, 135}, {40, 40}, {14, 0}},
        {PadButton::b, {490, 178}, {40, 40}, {14, 0}},
        {PadButton::dup, {240, 186}, {26, 26}, {9, 9}},
        {PadButton::ddown, {240, 238}, {26, 26}, {9, 9}},
        {PadButton::dleft, {214, 212}, {26, 26}, {9, 9}},
        {PadButton::dright, {266, 212}, {26, 26}, {9, 9}},
    };
    return controls;
}

// One controller drawing in an offscreen window, over its own pad and key map.
class Drawing
{
public:
    explicit Drawing(QSize size, const KeyMap::Bindings &bindings = {})
        : settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat), keymap(settings)
    {
        keymap.setBindings(bindings);
        view.setColor(windowColour);
        view.setInitialProperties(
            {{u"pad"_s, QVariant::fromValue(&front)}, {u"keymap"_s, QVariant::fromValue(&keymap)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl(u"qrc:/Tovrin/Ui/ControllerView.qml"_s));
        view.resize(size);
        view.show();
    }

    bool ready()
    {
        return view.status() == QQuickView::Ready && view.rootObject() && QTest::qWaitForWindowExposed(&view);
    }

    QImage frame() { return view.grabWindow(); }
    QColor pixel(QPoint at) { return frame().pixelColor(at); }

    // Repeaters parent their delegates visually only, so the item tree is walked.
    template<typename T> QList<T *> all() const
    {
        QList<T *> found;
        const auto add = [&](QObject *object) {
            if (auto *match = qobject_cast<T *>(object); match && !found.contains(match))
                found.append(match);
        };
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QObject *child : item->children())
                add(child);
            for (QQuickItem *child : item->childItems()) {
                add(child);
                walk(child);
            }
        };
        walk(view.rootObject());
        return found;
    }

    // The drawing's copy of the pad, taken once per frame.
    PadFrame *padFrame() const { return view.rootObject()->findChild<PadFrame *>(); }

    QQuickItem *item(const QString &name) const
    {
        for (QQuickItem *candidate : all<QQuickItem>()) {
            if (candidate->objectName() == name)
                return candidate;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    QSettings settings;
    KeyMap keymap;
    test::RecordingOutput output;
    PadState pad {output};
    // As the window sees the pad; on the pad's own thread here.
    PadFront front {pad};
    QQuickView view;
};

// The bounding box of the pixels in area that show the accent colour.
QRect accentBox(const QImage &image, const QRect &area)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixelColor(x, y), accentColour))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

bool anyPixel(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (test(image.pixelColor(x, y)))
                return true;
        }
    }
    return false;
}

// The first pixel along a line, walking from `from` by `step`, that differs from the window.
std::optional<int> firstMarked(const QImage &image, QPoint from, QPoint step, int count)
{
    QPoint at = from;
    for (int i = 0; i < count; ++i, at += step) {
        if (!near(image.pixelColor(at), windowColour, 4))
            return i;
    }
    return std::nullopt;
}

} // namespace

class TestControllerView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void hints_data();
    void hints();
    void viewShowsHintsLive();

    void shapeOutline_data();
    void shapeOutline();

    void onlyTheChangedControlNotifies_data();
    void onlyTheChangedControlNotifies();
    void burstWithinAFrameNotifiesOnce_data();
    void burstWithinAFrameNotifiesOnce();
    void windowOffScreenFollowsNothing_data();
    void windowOffScreenFollowsNothing();

    void pressedButtonLights_data();
    void pressedButtonLights();
    void knobFollowsStick_data();
    void knobFollowsStick();
    void shellFollowsSize_data();
    void shellFollowsSize();

private:
    KeyLayout m_us;
};

void TestControllerView::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QPalette palette = QGuiApplication::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, windowColour);
        palette.setColor(group, QPalette::WindowText, textColour);
        palette.setColor(group, QPalette::Highlight, accentColour);
    }
    QGuiApplication::setPalette(palette);

    // Letter keys are named after what they type; a fixed layout keeps the names fixed.
    const auto us = KeyLayout::fromNames(u"us"_s);
    QVERIFY2(us, "xkb-data has no \"us\" layout");
    m_us = *us;
    KeyLayout::setCurrent(m_us);
}

void TestControllerView::hints_data()
{
    QTest::addColumn<KeyMap::Bindings>("bindings");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("hint");

    const auto left = StickSide::left;
    QTest::addRow("button, nothing bound") << KeyMap::Bindings {} << u"A"_s << QString();
    QTest::addRow("button, two keys in ascending code order")
        << KeyMap::Bindings {{MacKey::k, press(PadButton::a)}, {keyJ, press(PadButton::a)}} << u"A"_s << u"J/K"_s;
    QTest::addRow("button, fixed key names")
        << KeyMap::Bindings {{MacKey::space, press(PadButton::b)}, {MacKey::returnKey, press(PadButton::b)}} << u"B"_s
        << u"回车/空格"_s;
    QTest::addRow("button, only other actions bound")
        << KeyMap::Bindings {{keyJ, press(PadButton::b)}, {MacKey::w, push(left, StickDirection::up)}} << u"A"_s
        << QString();
    QTest::addRow("stick, nothing bound") << KeyMap::Bindings {} << u"LEFT"_s << QString();
    QTest::addRow("stick, only up and down")
        << KeyMap::Bindings {{MacKey::w, push(left, StickDirection::up)}, {MacKey::s, push(left, StickDirection::down)}}
        << u"LEFT"_s << u"W S  "_s;
    QTest::addRow("stick, all four in direction order, not key order")
        << KeyMap::Bindings {{MacKey::w, push(left, StickDirection::up)}, {MacKey::s, push(left, StickDirection::down)},
               {MacKey::a, push(left, StickDirection::left)}, {MacKey::d, push(left, StickDirection::right)}}
        << u"LEFT"_s << u"W S A D"_s;
    QTest::addRow("stick, two keys up and one right")
        << KeyMap::Bindings {{MacKey::upArrow, push(left, StickDirection::up)},
               {MacKey::w, push(left, StickDirection::up)}, {MacKey::d, push(left, StickDirection::right)}}
        << u"LEFT"_s << u"W/↑   D"_s;
    QTest::addRow("stick, only right") << KeyMap::Bindings {{MacKey::d, push(left, StickDirection::right)}} << u"LEFT"_s
                                       << u"   D"_s;
    QTest::addRow("stick, only the other side bound")
        << KeyMap::Bindings {{keyI, push(StickSide::right, StickDirection::up)}} << u"LEFT"_s << QString();
    QTest::addRow("stick, its click is no direction") << KeyMap::Bindings {{keyQ, press(PadButton::lstick)},
        {MacKey::one, PadAction::slow()}} << u"LEFT"_s << QString();
}

void TestControllerView::hints()
{
    QFETCH(KeyMap::Bindings, bindings);
    QFETCH(QString, control);
    QFETCH(QString, hint);

    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    KeyMap keymap(settings);
    keymap.setBindings(bindings);

    if (const auto side = stickSideFromRawValue(control)) {
        QCOMPARE(ViewTexts::stickKeys(keymap.bindings(), *side, m_us), hint);
    } else {
        const auto button = padButtonFromRawValue(control);
        QVERIFY(button);
        QCOMPARE(ViewTexts::actionKeys(keymap.bindings(), PadAction::button(*button), m_us), hint);
    }
}

void TestControllerView::viewShowsHintsLive()
{
    Drawing drawing({640, 330}, KeyMap::preset(KeyMap::Preset::classic));
    QVERIFY(drawing.ready());

    // Every control of the drawing names the keys of its own action, and only those.
    for (const Control &control : labelledControls()) {
        const QString name = rawValue(control.button);
        QQuickItem *hint = drawing.item(u"hint:"_s + name);
        QVERIFY2(hint, qPrintable(name));
        QCOMPARE(hint->property("text").toString(),
            ViewTexts::actionKeys(drawing.keymap.bindings(), PadAction::button(control.button), KeyLayout::current()));
    }
    for (StickSide side : allStickSides) {
        QQuickItem *hint = drawing.item(u"hint:"_s + rawValue(side));
        QVERIFY(hint);
        QCOMPARE(hint->property("text").toString(),
            ViewTexts::stickKeys(drawing.keymap.bindings(), side, KeyLayout::current()));
    }
    // Stick clicks have no hint of their own.
    QVERIFY(!drawing.item(u"hint:LSTICK"_s));
    QVERIFY(!drawing.item(u"hint:RSTICK"_s));

    drawing.keymap.setBindings({});
    QQuickItem *hintA = drawing.item(u"hint:A"_s);
    QQuickItem *hintB = drawing.item(u"hint:B"_s);
    QQuickItem *hintUp = drawing.item(u"hint:DUP"_s);
    QQuickItem *hintLeft = drawing.item(u"hint:LEFT"_s);
    QCOMPARE(hintA->property("text").toString(), QString());
    QCOMPARE(hintLeft->property("text").toString(), QString());
    QVERIFY(!hintUp->isVisible());

    drawing.keymap.bind(keyJ, press(PadButton::a));
    QCOMPARE(hintA->property("text").toString(), u"J"_s);
    drawing.keymap.bind(keyJ, press(PadButton::b));
    QCOMPARE(hintA->property("text").toString(), QString());
    QCOMPARE(hintB->property("text").toString(), u"J"_s);

    drawing.keymap.bind(MacKey::upArrow, press(PadButton::dup));
    QCOMPARE(hintUp->property("text").toString(), u"↑"_s);
    QVERIFY(hintUp->isVisible());

    drawing.keymap.bind(MacKey::w, push(StickSide::left, StickDirection::up));
    drawing.keymap.bind(MacKey::s, push(StickSide::left, StickDirection::down));
    QCOMPARE(hintLeft->property("text").toString(), u"W S  "_s);
    QCOMPARE(drawing.item(u"hint:RIGHT"_s)->property("text").toString(), QString());
}

void TestControllerView::shapeOutline_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<bool>("inside");

    const QList<std::tuple<const char *, QPointF, bool>> points = {
        {"just below the flat top", {320, 60}, true},
        {"just above the flat top", {320, 56}, false},
        {"just above the lower edge", {320, 260}, true},
        {"just below the lower edge", {320, 264}, false},
        {"left grip", {160, 305}, true},
        {"right grip", {480, 305}, true},
        {"inside the left side", {45, 150}, true},
        {"outside the left side", {35, 150}, false},
        {"inside the right side", {595, 150}, true},
        {"outside the right side", {605, 150}, false},
        {"above the left shoulder", {110, 26}, false},
    };
    const QList<std::pair<const char *, QRectF>> rects = {
        {"640x330", {0, 0, 640, 330}},
        {"960x495 offset", {10, 20, 960, 495}},
        {"800x330", {0, 0, 800, 330}},
    };
    for (const auto &[rectName, rect] : rects) {
        for (const auto &[pointName, at, inside] : points) {
            // Design coordinates, mapped into the rectangle the way the outline is.
            const QPointF mapped(rect.left() + at.x() * rect.width() / 640, rect.top() + at.y() * rect.height() / 330);
            QTest::addRow("%s, %s", rectName, pointName) << rect << mapped << inside;
        }
    }
}

void TestControllerView::shapeOutline()
{
    QFETCH(QRectF, rect);
    QFETCH(QPointF, at);
    QFETCH(bool, inside);

    const QPainterPath outline = ControllerShape::path(rect);
    QCOMPARE(outline.contains(at), inside);

    // One closed figure, symmetric about the vertical centre line.
    const QPointF start = outline.elementAt(0);
    QCOMPARE(QPointF(outline.elementAt(outline.elementCount() - 1)), start);
    const qreal centre = rect.center().x();
    const QPointF mirrored(2 * centre - at.x(), at.y());
    QCOMPARE(outline.contains(mirrored), inside);
}

void TestControllerView::onlyTheChangedControlNotifies_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("notified");

    QTest::addRow("press A") << u"press A"_s << QStringList {u"A"_s};
    QTest::addRow("press the d-pad's up") << u"press DUP"_s << QStringList {u"DUP"_s};
    QTest::addRow("click the left stick") << u"press LSTICK"_s << QStringList {u"LEFT"_s};
    QTest::addRow("push the right stick") << u"stick RIGHT"_s << QStringList {u"RIGHT"_s};
}

void TestControllerView::onlyTheChangedControlNotifies()
{
    QFETCH(QString, change);
    QFETCH(QStringList, notified);

    Drawing drawing({640, 330});
    QVERIFY(drawing.ready());

    // Each control's own view of the pad: lit, and for a stick where its knob is.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    int buttons = 0;
    int sticks = 0;
    for (QQuickItem *item : drawing.all<QQuickItem>()) {
        if (!item->objectName().startsWith(u"control:"))
            continue;
        const QString name = item->objectName().section(u':', 1);
        spies.emplace_back(name, std::make_unique<QSignalSpy>(item, SIGNAL(litChanged())));
        if (stickSideFromRawValue(name)) {
            ++sticks;
            spies.emplace_back(name, std::make_unique<QSignalSpy>(item, SIGNAL(pointXChanged())));
            spies.emplace_back(name, std::make_unique<QSignalSpy>(item, SIGNAL(pointYChanged())));
        } else {
            ++buttons;
        }
    }
    QCOMPARE(buttons, labelledControls().size());
    QCOMPARE(sticks, 2);

    const QString target = change.section(u' ', 1);
    // The controls take the change with the drawing's next copy of the pad.
    QSignalSpy copies(drawing.padFrame(), &PadFrame::copied);
    if (change.startsWith(u"press"))
        drawing.pad.press(*padButtonFromRawValue(target), InputSource::keyboard());
    else
        drawing.pad.setStick(*stickSideFromRawValue(target), {0.5, 0.25}, InputSource::keyboard());
    QVERIFY(copies.wait());

    QStringList changed;
    for (const auto &[name, spy] : spies) {
        if (!spy->isEmpty() && !changed.contains(name))
            changed.append(name);
    }
    QCOMPARE(changed, notified);
}

void TestControllerView::burstWithinAFrameNotifiesOnce_data()
{
    QTest::addColumn<int>("moves");
    QTest::addColumn<int>("presses");

    QTest::addRow("200 stick moves") << 200 << 0;
    QTest::addRow("A pressed and released 101 times") << 0 << 101;
    QTest::addRow("both, interleaved") << 200 << 101;
}

void TestControllerView::burstWithinAFrameNotifiesOnce()
{
    QFETCH(int, moves);
    QFETCH(int, presses);

    Drawing drawing({640, 330});
    QVERIFY(drawing.ready());
    PadFrame *frame = drawing.padFrame();
    QVERIFY(frame);
    QQuickItem *a = drawing.item(u"control:A"_s);
    QQuickItem *left = drawing.item(u"control:LEFT"_s);
    QVERIFY(a && left);
    QSignalSpy buttons(frame, &PadFrame::buttonsChanged);
    QSignalSpy leftX(frame, &PadFrame::leftXChanged);
    QSignalSpy leftY(frame, &PadFrame::leftYChanged);
    QSignalSpy rightX(frame, &PadFrame::rightXChanged);
    QSignalSpy aLit(a, SIGNAL(litChanged()));
    QSignalSpy knobX(left, SIGNAL(pointXChanged()));
    QSignalSpy knobY(left, SIGNAL(pointYChanged()));
    QSignalSpy copies(frame, &PadFrame::copied);
    QSignalSpy frames(&drawing.view, &QQuickWindow::frameSwapped);

    // No event is handled between these changes, so they all fall between two frames; the last
    // stick move ends at (0.5, 0.25), and an odd number of toggles leaves A held.
    const InputSource phone = InputSource::phone(QUuid::createUuid());
    for (int i = 0; i < std::max(moves, presses); ++i) {
        if (i < moves) {
            const double t = double(i + 1) / moves;
            drawing.pad.setStick(StickSide::left, {0.5 * t, 0.25 * t * t}, phone);
        }
        if (i < presses) {
            if (i % 2 == 0)
                drawing.pad.press(PadButton::a, phone);
            else
                drawing.pad.release(PadButton::a, phone);
        }
    }
    QVERIFY(copies.wait());

    const int moved = moves > 0 ? 1 : 0;
    const int pressed = presses > 0 ? 1 : 0;
    QCOMPARE(buttons.count(), pressed);
    QCOMPARE(leftX.count(), moved);
    QCOMPARE(leftY.count(), moved);
    QCOMPARE(rightX.count(), 0);
    QCOMPARE(aLit.count(), pressed);
    QCOMPARE(knobX.count(), moved);
    QCOMPARE(knobY.count(), moved);
    QCOMPARE(frame->pressed(), drawing.pad.pressed());
    QCOMPARE(frame->sticks(), drawing.pad.sticks());
    QCOMPARE(left->property("pointX").toDouble(), moves > 0 ? 0.5 : 0.0);
    QCOMPARE(left->property("pointY").toDouble(), moves > 0 ? 0.25 : 0.0);
    QCOMPARE(a->property("lit").toBool(), presses > 0);

    // Nothing is left over for a later copy: the frame that draws this one (it may have been
    // swapped already) takes none.
    QVERIFY(frames.count() > 0 || frames.wait());
    QCOMPARE(copies.count(), 1);
    QCOMPARE(buttons.count(), pressed);
    QCOMPARE(leftX.count(), moved);
    QCOMPARE(leftY.count(), moved);
}

void TestControllerView::windowOffScreenFollowsNothing_data()
{
    QTest::addColumn<bool>("minimise");

    QTest::addRow("hidden") << false;
    QTest::addRow("minimised") << true;
}

void TestControllerView::windowOffScreenFollowsNothing()
{
    QFETCH(bool, minimise);

    Drawing drawing({640, 330});
    QVERIFY(drawing.ready());
    PadFrame *frame = drawing.padFrame();
    QVERIFY(frame);
    QVERIFY(frame->following());

    QSignalSpy windowState(&drawing.view, &QWindow::windowStateChanged);
    if (minimise) {
        drawing.view.showMinimized();
        QVERIFY(!windowState.isEmpty() || windowState.wait());
    } else {
        drawing.view.hide();
    }
    // Off screen the pad is not listened to: input costs the window nothing.
    QVERIFY(!frame->following());

    QSignalSpy buttons(frame, &PadFrame::buttonsChanged);
    QSignalSpy leftX(frame, &PadFrame::leftXChanged);
    QSignalSpy rightY(frame, &PadFrame::rightYChanged);
    const InputSource kb = InputSource::keyboard();
    for (int i = 1; i <= 100; ++i) {
        drawing.pad.setStick(StickSide::left, {i / 200.0, 0}, kb);
        drawing.pad.setStick(StickSide::right, {0, -i / 100.0}, kb);
        if (i % 2)
            drawing.pad.press(PadButton::b, kb);
        else
            drawing.pad.release(PadButton::b, kb);
    }
    drawing.pad.press(PadButton::x, kb);
    QCOMPARE(buttons.count(), 0);
    QCOMPARE(leftX.count(), 0);
    QCOMPARE(rightY.count(), 0);
    QCOMPARE(frame->pressed(), PadButtonSet());
    QCOMPARE(frame->sticks(), PadSticks());

    // Back on screen, its first frame shows where the pad is now.
    if (minimise)
        drawing.view.showNormal();
    else
        drawing.view.show();
    QVERIFY(buttons.wait());
    QVERIFY(frame->following());
    QCOMPARE(frame->pressed(), drawing.pad.pressed());
    QCOMPARE(frame->sticks(), drawing.pad.sticks());
    QCOMPARE(buttons.count(), 1);
    QCOMPARE(leftX.count(), 1);
    QCOMPARE(rightY.count(), 1);
    QVERIFY(drawing.item(u"control:X"_s)->property("lit").toBool());
    QCOMPARE(drawing.item(u"control:RIGHT"_s)->property("pointY").toDouble(), -1.0);
}

void TestControllerView::pressedButtonLights_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("index");

    for (QSize size : {QSize(640, 330), QSize(960, 495)}) {
        for (int i = 0; i < labelledControls().size(); ++i) {
            QTest::addRow("%s, %dx%d", rawValue(labelledControls()[i].button).data(), size.width(), size.height())
                << size << i;
        }
    }
}

void TestControllerView::pressedButtonLights()
{
    QFETCH(QSize, size);
    QFETCH(int, index);

    const Control &control = labelledControls()[index];
    Drawing drawing(size);
    QVERIFY(drawing.ready());

    const QPoint at = control.centre + control.sample;
    const QImage idleFrame = drawing.frame();
    const QColor idle = idleFrame.pixelColor(at);
    QVERIFY2(!near(idle, accentColour, 40), qPrintable(idle.name()));
    // Unlit, a button is darker than the window: it is drawn there and nowhere else.
    QVERIFY2(idle.lightness() < windowColour.lightness() - 20, qPrintable(idle.name()));

    // The label or glyph is dark on the unlit button and white on the lit one.
    const QRect label(control.centre - QPoint(6, 6), QSize(13, 13));
    const auto dark = [](QColor c) { return c.lightness() <= 110; };
    const auto white = [](QColor c) { return c.lightness() >= 235; };
    QVERIFY(anyPixel(idleFrame, label, dark));
    QVERIFY(!anyPixel(idleFrame, label, white));

    drawing.pad.press(control.button, InputSource::keyboard());
    QTRY_VERIFY2(near(drawing.pixel(at), accentColour), qPrintable(drawing.pixel(at).name()));

    // The whole shape is lit, where the layout puts it and at its size.
    const QImage lit = drawing.frame();
    const QPoint margin(control.shape.width() / 2 + 10, control.shape.height() / 2 + 10);
    const QRect box = accentBox(lit, QRect(control.centre - margin, control.centre + margin));
    QVERIFY2(qAbs(box.center().x() - control.centre.x()) <= 1 && qAbs(box.center().y() - control.centre.y()) <= 1
            && qAbs(box.width() - control.shape.width()) <= 2 && qAbs(box.height() - control.shape.height()) <= 2,
        qPrintable(
            u"lit %1x%2 at %3,%4"_s.arg(box.width()).arg(box.height()).arg(box.center().x()).arg(box.center().y())));
    QVERIFY(anyPixel(lit, label, white));
    QVERIFY(!anyPixel(lit, label, dark));

    // Only this button is lit.
    for (const Control &other : labelledControls()) {
        if (other.button != control.button)
            QVERIFY2(
                !near(lit.pixelColor(other.centre + other.sample), accentColour, 40), rawValue(other.button).data());
    }
    QCOMPARE(accentBox(lit, QRect(100, 85, 100, 100)), QRect()); // the left knob stays dark

    drawing.pad.release(control.button, InputSource::keyboard());
    QTRY_VERIFY2(near(drawing.pixel(at), idle), qPrintable(drawing.pixel(at).name()));
}

void TestControllerView::knobFollowsStick_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("clicked");
    QTest::addColumn<QPoint>("knob");

    const QSize normal(640, 330);
    const QSize large(960, 495);
    QTest::addRow("left (1, 0)") << normal << u"LEFT"_s << QPointF(1, 0) << false << QPoint(174, 135);
    QTest::addRow("left (0, 1)") << normal << u"LEFT"_s << QPointF(0, 1) << false << QPoint(150, 111);
    QTest::addRow("left (-1, 0)") << normal << u"LEFT"_s << QPointF(-1, 0) << false << QPoint(126, 135);
    QTest::addRow("left (0.5, -0.5)") << normal << u"LEFT"_s << QPointF(0.5, -0.5) << false << QPoint(162, 147);
    QTest::addRow("left click only") << normal << u"LEFT"_s << QPointF(0, 0) << true << QPoint(150, 135);
    QTest::addRow("right (0, -1)") << normal << u"RIGHT"_s << QPointF(0, -1) << false << QPoint(400, 236);
    QTest::addRow("right click and (-1, 0)") << normal << u"RIGHT"_s << QPointF(-1, 0) << true << QPoint(376, 212);
    QTest::addRow("large, left (1, 0)") << large << u"LEFT"_s << QPointF(1, 0) << false << QPoint(174, 135);
    QTest::addRow("large, right (0, 1)") << large << u"RIGHT"_s << QPointF(0, 1) << false << QPoint(400, 188);
}

void TestControllerView::knobFollowsStick()
{
    QFETCH(QSize, size);
    QFETCH(QString, side);
    QFETCH(QPointF, point);
    QFETCH(bool, clicked);
    QFETCH(QPoint, knob);

    Drawing drawing(size);
    QVERIFY(drawing.ready());

    const StickSide stickSide = *stickSideFromRawValue(side);
    const QPoint well = stickSide == StickSide::left ? QPoint(150, 135) : QPoint(400, 212);
    const QPoint otherWell = stickSide == StickSide::left ? QPoint(400, 212) : QPoint(150, 135);
    // The well and the knob's whole travel, and no other control.
    const auto around = [](QPoint centre) { return QRect(centre - QPoint(45, 45), QSize(91, 91)); };

    QCOMPARE(accentBox(drawing.frame(), around(well)), QRect());

    if (clicked)
        drawing.pad.press(
            stickSide == StickSide::left ? PadButton::lstick : PadButton::rstick, InputSource::keyboard());
    drawing.pad.setStick(stickSide, {point.x(), point.y()}, InputSource::keyboard());

    // The knob is a 40-point disc; wait for its move to finish.
    const auto knobBox = [&] { return accentBox(drawing.frame(), around(well)); };
    QTRY_VERIFY2(qAbs(knobBox().center().x() - knob.x()) <= 1 && qAbs(knobBox().center().y() - knob.y()) <= 1,
        qPrintable(u"knob at %1,%2"_s.arg(knobBox().center().x()).arg(knobBox().center().y())));
    QVERIFY2(qAbs(knobBox().width() - 40) <= 2 && qAbs(knobBox().height() - 40) <= 2,
        qPrintable(u"knob %1x%2"_s.arg(knobBox().width()).arg(knobBox().height())));
    QCOMPARE(accentBox(drawing.frame(), around(otherWell)), QRect());
}

void TestControllerView::shellFollowsSize_data()
{
    QTest::addColumn<QSize>("size");

    QTest::addRow("640x330") << QSize(640, 330);
    QTest::addRow("960x495") << QSize(960, 495);
    QTest::addRow("800x330") << QSize(800, 330);
}

void TestControllerView::shellFollowsSize()
{
    QFETCH(QSize, size);

    Drawing drawing(size);
    QVERIFY(drawing.ready());
    const QImage image = drawing.frame();
    const double sx = size.width() / 640.0;
    const double sy = size.height() / 330.0;

    // The outline's sides at mid height, its flat top between the shoulders and its lower edge on
    // the centre line, with room for the 1.5-point stroke and its anti-aliasing.
    const int row = qRound(150 * sy);
    const int column = qRound(320 * sx);
    const int topColumn = qRound(230 * sx);
    const auto leftEdge = firstMarked(image, {0, row}, {1, 0}, size.width());
    const auto rightEdge = firstMarked(image, {size.width() - 1, row}, {-1, 0}, size.width());
    const auto topEdge = firstMarked(image, {topColumn, 0}, {0, 1}, size.height());
    const auto lowerEdge = firstMarked(image, {column, size.height() - 1}, {0, -1}, size.height());
    QVERIFY(leftEdge && rightEdge && topEdge && lowerEdge);
    QVERIFY2(qAbs(*leftEdge - 40 * sx) <= 2, qPrintable(QString::number(*leftEdge)));
    QVERIFY2(qAbs(size.width() - 1 - *rightEdge - 600 * sx) <= 2, qPrintable(QString::number(*rightEdge)));
    QVERIFY2(qAbs(*topEdge - 58 * sy) <= 2, qPrintable(QString::number(*topEdge)));
    QVERIFY2(qAbs(size.height() - 1 - *lowerEdge - 262 * sy) <= 2, qPrintable(QString::number(*lowerEdge)));

    // The controls keep their coordinates: each button's fill is where the 640 x 330 layout puts
    // it, darker than the outline's faint fill, and A lights there.
    for (const Control &control : labelledControls()) {
        const QColor fill = image.pixelColor(control.centre + control.sample);
        QVERIFY2(fill.lightness() < 232, rawValue(control.button).data());
    }
    drawing.pad.press(PadButton::a, InputSource::keyboard());
    QTRY_VERIFY(near(drawing.pixel(QPoint(532 + 14, 135)), accentColour));
}

QTEST_MAIN(TestControllerView)
#include "tst_controllerview.moc"
