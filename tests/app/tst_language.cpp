/*
 * Checks which language Tovrin's texts take and that the choice reaches what a person can read.
 * One table feeds lists of locale names to chooseTextLanguage. The window test builds the app
 * under a Translation, links it and gathers the strings its objects hold, and the last test
 * compares the C library's error texts with and without a Translation. A Translation acts only
 * while it lives, so its place and scope in a test matter.
 */
#include "ShellFixture.h"
#include "console/SysBotBase.h"
#include "i18n/Translation.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <clocale>
#include <netdb.h>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// One matching character is enough, and an empty text has none. The middle dot in the English
// status line is U+00B7, below these ranges, so it does not count. The test goes by UTF-16 units,
// so ideographs stored as surrogate pairs are not matched.
bool hasChinese(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // CJK punctuation, ideographs, full-width forms.
        if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// The item and everything below it: child items, and the objects each one owns (attached tool tips
// and accessible names, popups).
void collect(QQuickItem *item, QSet<QObject *> &objects)
{
    // A set, because the walk meets many objects twice: findChildren already goes all the way
    // down, and the recursion below repeats it for each child item.
    objects.insert(item);
    for (QObject *owned : item->findChildren<QObject *>())
        objects.insert(owned);
    // An item's visual parent need not be its QObject parent, so findChildren alone could miss
    // items that are on screen.
    for (QQuickItem *child : item->childItems())
        collect(child, objects);
}

// Every text the window's objects hold, hidden ones included.
QStringList heldTexts(QQuickWindow &window)
{
    // objectName is left out: it holds identifiers, which findItem uses, not text for a person.
    static const char *const names[] = {"text", "title", "placeholderText", "displayText", "footer", "label", "name"};
    QSet<QObject *> objects;
    collect(window.contentItem(), objects);
    QStringList texts;
    for (const QObject *object : std::as_const(objects)) {
        for (const char *name : names) {
            const QVariant value = object->property(name);
            // An object without the property gives an invalid QVariant, which this type check
            // drops along with properties of the same name that hold something else.
            if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
                texts << value.toString();
        }
    }
    // The order comes from a hash set and changes between runs, so callers may look for a text but
    // not rely on its place.
    texts.removeDuplicates();
    return texts;
}

// Depth first, starting with the item itself. Null means not there, or not yet: window() polls it
// until the page exists.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data();
    void choice();
    void window_data();
    void window();
    void systemMessages();
};

void TestLanguage::choice_data()
{
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<TextLanguage>("chosen");
    QTest::newRow("en_GB") << QStringList {u"en_GB"_s} << TextLanguage::english;
    QTest::newRow("zh_CN") << QStringList {u"zh_CN"_s} << TextLanguage::chinese;
    QTest::newRow("zh_TW") << QStringList {u"zh_TW"_s} << TextLanguage::chinese;
    // The list is in order of preference. French is not one of the two languages, so the next
    // entry decides.
    QTest::newRow("fr_FR then en_US") << QStringList {u"fr_FR"_s, u"en_US"_s} << TextLanguage::english;
    QTest::newRow("de_DE alone") << QStringList {u"de_DE"_s} << TextLanguage::english;
    // Qt's own form, from LANGUAGE=fr:zh_CN:en.
    QTest::newRow("fr, zh-Hans-CN, en") << QStringList {u"fr"_s, u"zh-Hans-CN"_s, u"zh-CN"_s, u"en"_s}
                                        << TextLanguage::chinese;
    // The first entry that fits wins, even with Chinese further down the list.
    QTest::newRow("en-US before zh") << QStringList {u"en-US"_s, u"zh"_s} << TextLanguage::english;
    // "zhx" and "eng" are other languages, not Chinese or English.
    QTest::newRow("look-alikes, then Chinese") << QStringList {u"eng"_s, u"zhx"_s, u"zh"_s} << TextLanguage::chinese;
    // "C" names no language, so it ends like the empty list below: English.
    QTest::newRow("C locale") << QStringList {u"C"_s} << TextLanguage::english;
    QTest::newRow("none") << QStringList {} << TextLanguage::english;
}

void TestLanguage::choice()
{
    QFETCH(QStringList, uiLanguages);
    QFETCH(TextLanguage, chosen);
    QCOMPARE(chooseTextLanguage(uiLanguages), chosen);
}

void TestLanguage::window_data()
{
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<QStringList>("samples");
    // False demands that no text at all has Chinese in it; true only that some text has.
    QTest::addColumn<bool>("anyChinese");
    QTest::newRow("English") << TextLanguage::english
                             << QStringList {u"Link"_s,
                                    u"Connected to 127.0.0.1 · keyboard captured (Ctrl+` toggles)"_s,
                                    u"Phones as Controllers"_s, u"Toggle Keyboard Capture"_s, u"Left Stick"_s,
                                    u"Bind a key"_s}
                             << false;
    QTest::newRow("Chinese") << TextLanguage::chinese
                             << QStringList {u"一键连接"_s, u"已连接 127.0.0.1 · 键盘接管中（Ctrl+` 切换）"_s,
                                    u"手机当手柄"_s, u"开关键盘接管"_s, u"左摇杆"_s, u"绑定一个键"_s}
                             << true;
}

// Both tabs, linked: every text the views hold is in the language, the permission dialog's and
// the tool tips' included.
void TestLanguage::window()
{
    QFETCH(TextLanguage, language);
    QFETCH(QStringList, samples);
    QFETCH(bool, anyChinese);

    // Made before the app, so the window's texts are built in this language, and destroyed after
    // it, as locals go in reverse order.
    const Translation translation(language);
    QVERIFY(translation.ok());
    test::AppFixture fixture;
    auto app = test::makeTovrinApp(fixture, [] {});
    QQuickWindow &window = *app->window();
    AppModel &model = app->delegate().model();
    model.setLinked(true);
    // The sample status line names the connected address, so the texts are read only once the link
    // has settled.
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QTRY_COMPARE(model.linkStep(), AppModel::LinkStep::idle);
    QStringList texts = heldTexts(window);
    model.setTab(AppModel::MainTab::keys);
    QTRY_VERIFY(findItem(window.contentItem(), u"keyMapPage"_s));
    texts += heldTexts(window);

    // A failure prints every text found, which shows whether the sample is missing or only worded
    // differently.
    for (const QString &sample : std::as_const(samples))
        QVERIFY2(texts.contains(sample), qPrintable(sample + u" is not among:\n"_s + texts.join(u'\n')));
    QStringList chinese;
    for (const QString &text : std::as_const(texts)) {
        if (hasChinese(text))
            chinese << text;
    }
    if (anyChinese)
        QVERIFY(!chinese.isEmpty());
    else
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(u'\n')));
}

// The C library's messages inside Tovrin's texts follow Tovrin's language, not the locale's: on a
// Chinese system with English chosen they are English, and Chinese again once it is gone.
void TestLanguage::systemMessages()
{
    const QString localedef = QStandardPaths::findExecutable(u"localedef"_s);
    if (localedef.isEmpty())
        QSKIP("no localedef (Debian package libc-bin)");
    QTemporaryDir locales;
    QProcess make;
    make.start(localedef, {u"-i"_s, u"zh_CN"_s, u"-f"_s, u"UTF-8"_s, locales.filePath(u"zh_CN.UTF-8"_s)});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        QSKIP("cannot build the zh_CN.UTF-8 locale (Debian package locales)");
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // Declared after the temporary directory, so it runs first: the old locale is back before the
    // locale's files are deleted. It also runs when a check or skip leaves the function early.
    const auto restore = qScopeGuard([&] {
        std::setlocale(LC_ALL, before.c_str());
        qunsetenv("LOCPATH");
    });
    // LOCPATH has to be set by now, since setlocale looks there for the locale just built.
    QVERIFY(std::setlocale(LC_ALL, "zh_CN.UTF-8"));
    // Taken with no Translation alive, so it shows the locale's own wording and serves as the
    // reference after the block.
    const QString chineseReset = ConnectionError::posix(ECONNRESET).text;
    if (!hasChinese(chineseReset))
        QSKIP("the C library has no Chinese messages (Debian package libc-l10n)");

    {
        // The block's end destroys this Translation, and the two checks after it depend on that.
        const Translation english(TextLanguage::english);
        QCOMPARE(ConnectionError::posix(ECONNRESET).text, u"Connection reset by peer"_s);
        QCOMPARE(ConnectionError::resolver(EAI_NONAME).text, u"Name or service not known"_s);
        QCOMPARE(SysBotBase::describe(ConnectionError::posix(ECONNRESET)), u"Connection reset by peer"_s);
        // A reset is passed on in the library's words, while a refusal gets Tovrin's own text with
        // the likely cause.
        QCOMPARE(SysBotBase::describe(ConnectionError::posix(ECONNREFUSED)),
            u"Connection refused: sys-botbase is not running"_s);
    }
    QCOMPARE(ConnectionError::posix(ECONNRESET).text, chineseReset);
    QCOMPARE(SysBotBase::describe(ConnectionError::posix(ECONNREFUSED)), u"连接被拒绝：sys-botbase 没在运行"_s);
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
