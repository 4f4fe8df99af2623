#include "console/LineFramer.h"

#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestLineFramer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
    void clearDropsThePartialLine();
};

void TestLineFramer::lines_data()
{
    QTest::addColumn<int>("maxPartial");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("left");

    QTest::addRow("split reads") << 64 << QByteArrayList {"2.", "5\n"} << QStringList {u"2.5"_s} << 0;
    QTest::addRow("two lines in one read")
        << 64 << QByteArrayList {"2.5\n0100000000001000\n"} << QStringList {u"2.5"_s, u"0100000000001000"_s} << 0;
    QTest::addRow("partial line waits") << 64 << QByteArrayList {"2.5\n01"} << QStringList {u"2.5"_s} << 2;
    QTest::addRow("empty line") << 64 << QByteArrayList {"\n"} << QStringList {QString()} << 0;
    QTest::addRow("CRLF trimmed") << 64 << QByteArrayList {"2.5\r", "\n"} << QStringList {u"2.5"_s} << 0;
    QTest::addRow("invalid UTF-8") << 64
                                   << QByteArrayList {"\xff"
                                                      "a\n"}
                                   << QStringList {u"\ufffda"_s} << 0;
    QTest::addRow("partial line capped") << 4 << QByteArrayList {"abcdef", "gh"} << QStringList {} << 4;
    QTest::addRow("capped line ends in a later read")
        << 4 << QByteArrayList {"abcdef", "gh\nok\n"} << QStringList {u"abcd"_s, u"ok"_s} << 0;
    QTest::addRow("long line in one read")
        << 4 << QByteArrayList {"abcdefgh\nok\n"} << QStringList {u"abcd"_s, u"ok"_s} << 0;
    QTest::addRow("cap inside a UTF-8 sequence")
        << 4 << QByteArrayList {"abc\xc3\xa9\n"} << QStringList {u"abc\ufffd"_s} << 0;
}

void TestLineFramer::lines()
{
    QFETCH(int, maxPartial);
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, lines);
    QFETCH(int, left);

    LineFramer framer(maxPartial);
    QStringList taken;
    for (const QByteArray &read : reads) {
        framer.append(read);
        while (const std::optional<QString> line = framer.next())
            taken.append(*line);
    }
    QCOMPARE(taken, lines);
    QCOMPARE(framer.buffered(), left);
}

void TestLineFramer::clearDropsThePartialLine()
{
    LineFramer framer(64);
    framer.append("2.5\n01");
    framer.clear();
    QCOMPARE(framer.buffered(), 0);
    framer.append("2\n");
    QCOMPARE(framer.next(), std::optional<QString>(u"2"_s));
    QCOMPARE(framer.next(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestLineFramer)
#include "tst_lineframer.moc"
