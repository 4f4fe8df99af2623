#include "phone/PhoneHttp.h"

#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestPhoneHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestPath_data();
    void requestPath();
    void response_data();
    void response();
};

void TestPhoneHttp::requestPath_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("path");

    QTest::addRow("root") << "GET / HTTP/1.1\r\nHost: 10.0.0.2:8787\r\n\r\n"_ba << u"/"_s;
    QTest::addRow("query") << "GET /?x=1 HTTP/1.1\r\nHost: a\r\n\r\n"_ba << u"/?x=1"_s;
    QTest::addRow("index") << "GET /index.html HTTP/1.1\r\n\r\n"_ba << u"/index.html"_s;
    QTest::addRow("index with query") << "GET /index.html?x=1 HTTP/1.1\r\n\r\n"_ba << u"/index.html?x=1"_s;
    QTest::addRow("other") << "GET /favicon.ico HTTP/1.1\r\n\r\n"_ba << u"/favicon.ico"_s;
    QTest::addRow("method ignored") << "POST /favicon.ico HTTP/1.0\r\n\r\nbody"_ba << u"/favicon.ico"_s;
    QTest::addRow("no line end") << "GET /a"_ba << u"/a"_s;
    QTest::addRow("empty lines first") << "\r\n\r\nGET /b HTTP/1.1\r\n"_ba << u"/b"_s;
    QTest::addRow("runs of spaces") << "GET    /c   HTTP/1.1\r\n"_ba << u"/c"_s;
    QTest::addRow("third word unused") << "GET /d e f\r\n"_ba << u"/d"_s;
    QTest::addRow("bare line feeds") << "GET /e HTTP/1.1\nHost: a\n\n"_ba << u"/e"_s;
    QTest::addRow("tab is not a separator") << "GET\t/f HTTP/1.1\r\n"_ba << u"HTTP/1.1"_s;
    QTest::addRow("UTF-8") << "GET /\xc3\xa9 HTTP/1.1\r\n"_ba << u"/\u00e9"_s;
    QTest::addRow("one word") << "GET\r\nHost: a\r\n\r\n"_ba << u"/"_s;
    QTest::addRow("second word on a later line") << "GET\r\n/favicon.ico x\r\n"_ba << u"/"_s;
    QTest::addRow("empty") << QByteArray() << u"/"_s;
    QTest::addRow("only line ends") << "\r\n\r\n"_ba << u"/"_s;
    QTest::addRow("invalid UTF-8") << "GET /favicon.ico\xff HTTP/1.1\r\n"_ba << u"/"_s;
    QTest::addRow("cut UTF-8 at the end") << "GET /favicon.ico HTTP/1.1\r\nX: \xc3"_ba << u"/"_s;
}

void TestPhoneHttp::requestPath()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, path);
    QCOMPARE(PhoneHttp::requestPath(request), path);
}

void TestPhoneHttp::response_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("expected");

    // Two bytes for the é: the length counts bytes.
    const QByteArray page = "<p>\xc3\xa9</p>"_ba;
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
                          "Cache-Control: no-store\r\nConnection: close\r\n\r\n<p>\xc3\xa9</p>"_ba;
    const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                                "Cache-Control: no-store\r\nConnection: close\r\n\r\nnot found"_ba;

    QTest::addRow("root") << u"/"_s << page << ok;
    QTest::addRow("query") << u"/?x=1"_s << page << ok;
    QTest::addRow("bare query") << u"/?"_s << page << ok;
    QTest::addRow("index") << u"/index.html"_s << page << ok;
    QTest::addRow("index with query") << u"/index.html?x=1"_s << page << notFound;
    QTest::addRow("favicon") << u"/favicon.ico"_s << page << notFound;
    QTest::addRow("case matters") << u"/INDEX.HTML"_s << page << notFound;
    QTest::addRow("double slash") << u"//"_s << page << notFound;
    QTest::addRow("not a path") << u"HTTP/1.1"_s << page << notFound;
    QTest::addRow("empty page") << u"/"_s << QByteArray()
                                << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
                                   "Cache-Control: no-store\r\nConnection: close\r\n\r\n"_ba;
    QTest::addRow("empty page, other path") << u"/x"_s << QByteArray() << notFound;
}

void TestPhoneHttp::response()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, expected);
    QCOMPARE(PhoneHttp::response(path, page), expected);
    QCOMPARE(PhoneHttp::servesPage(path), expected.startsWith("HTTP/1.1 200"));
}

QTEST_GUILESS_MAIN(TestPhoneHttp)
#include "tst_phonehttp.moc"
