#include "phone/QRCode.h"

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qrencode.h>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// The symbol as libqrencode makes it in byte mode at level M: one bool per module, row by row.
struct Symbol
{
    int width = 0;
    QList<bool> dark;
};

Symbol referenceSymbol(const QByteArray &bytes)
{
    QRcode *code = QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M);
    Symbol symbol;
    if (!code)
        return symbol;
    symbol.width = code->width;
    for (int i = 0; i < code->width * code->width; ++i)
        symbol.dark.append(code->data[i] & 1);
    QRcode_free(code);
    return symbol;
}

} // namespace

class TestQRCode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void image_data();
    void image();
    void cachedPerText();
    void nothingToShow_data();
    void nothingToShow();
};

void TestQRCode::image_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("phone address") << u"http://192.168.1.23:8787"_s;
    QTest::addRow("longer address") << u"http://172.16.254.100:8787/?from=qr"_s;
    // All capitals and digits: a mode-choosing encoder would not use byte mode for this.
    QTest::addRow("capitals and digits") << u"HTTP://10.0.0.2:8787"_s;
}

void TestQRCode::image()
{
    QFETCH(QString, text);
    const QImage image = QRCode::image(text);
    QVERIFY(!image.isNull());

    const Symbol symbol = referenceSymbol(text.toUtf8());
    QVERIFY(symbol.width > 0);
    QCOMPARE(image.width(), symbol.width * 8);
    QCOMPARE(image.height(), symbol.width * 8);
    // Every module is an 8 x 8 square of one colour, the one the symbol has there: so byte mode,
    // level M and no quiet zone of our own.
    for (int my = 0; my < symbol.width; ++my) {
        for (int mx = 0; mx < symbol.width; ++mx) {
            const bool dark = symbol.dark[my * symbol.width + mx];
            for (int y = my * 8; y < my * 8 + 8; ++y) {
                for (int x = mx * 8; x < mx * 8 + 8; ++x) {
                    const int grey = qGray(image.pixel(x, y));
                    if (dark ? grey > 64 : grey < 192)
                        QFAIL(qPrintable(u"pixel (%1, %2) of module (%3, %4)"_s.arg(x).arg(y).arg(mx).arg(my)));
                }
            }
        }
    }

    // A camera reads it back: on a light card with a margin, as the phone card shows it.
    const QString zbarimg = QStandardPaths::findExecutable(u"zbarimg"_s);
    QVERIFY2(!zbarimg.isEmpty(), "zbarimg is missing (zbar-tools, installed by scripts/deps.sh)");
    QImage card(image.width() + 64, image.height() + 64, QImage::Format_RGB32);
    card.fill(Qt::white);
    QPainter(&card).drawImage(32, 32, image);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"code.png"_s);
    QVERIFY(card.save(file));
    QProcess zbar;
    zbar.start(zbarimg, {u"--quiet"_s, u"--raw"_s, u"--nodbus"_s, file});
    QVERIFY(zbar.waitForFinished(20000));
    QCOMPARE(zbar.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
}

void TestQRCode::cachedPerText()
{
    const QString first = u"http://192.168.7.7:8787"_s;
    const QString second = u"http://192.168.7.8:8787"_s;
    const QImage a = QRCode::image(first);
    // The same object again, not a new rendering of the same text.
    QCOMPARE(QRCode::image(first).cacheKey(), a.cacheKey());
    const QImage b = QRCode::image(second);
    QVERIFY(!b.isNull());
    QVERIFY(b.cacheKey() != a.cacheKey());
    QVERIFY(b != a);
    // The first text's entry stays.
    QCOMPARE(QRCode::image(first).cacheKey(), a.cacheKey());
    QCOMPARE(QRCode::image(second).cacheKey(), b.cacheKey());
}

void TestQRCode::nothingToShow_data()
{
    QTest::addColumn<QString>("text");
    // Version 40 at level M holds 2331 bytes.
    QTest::addRow("too long") << QString(2332, u'x');
    QTest::addRow("empty") << QString();
}

void TestQRCode::nothingToShow()
{
    QFETCH(QString, text);
    QVERIFY(QRCode::image(text).isNull());
    QVERIFY(QRCode::image(text).isNull());
}

QTEST_MAIN(TestQRCode)
#include "tst_qrcode.moc"
