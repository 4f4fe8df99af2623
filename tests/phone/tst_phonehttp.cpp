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
    void requestHost_data();
    void requestHost();
    void response_data();
    void response();
    void servesScreen_data();
    void servesScreen();
    void otherResponses();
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

void TestPhoneHttp::requestHost_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("host");

    QTest::addRow("address and port") << "GET /screen.jpg HTTP/1.1\r\nHost: 192.168.1.20:8787\r\n\r\n"_ba << true
                                      << u"192.168.1.20:8787"_s;
    QTest::addRow("among other headers")
        << "GET /screen.jpg?n=7 HTTP/1.1\r\nUser-Agent: x\r\nHost: a:1\r\nAccept: */*\r\n\r\n"_ba << true << u"a:1"_s;
    QTest::addRow("name in any case") << "GET / HTTP/1.1\r\nhOST: a\r\n\r\n"_ba << true << u"a"_s;
    QTest::addRow("spaces and tabs around") << "GET / HTTP/1.1\r\nHost:\t a:1 \t\r\n\r\n"_ba << true << u"a:1"_s;
    QTest::addRow("IPv6") << "GET / HTTP/1.1\r\nHost: [fd00::20]:8787\r\n\r\n"_ba << true << u"[fd00::20]:8787"_s;
    QTest::addRow("bare line feeds") << "GET / HTTP/1.1\nHost: a\n\n"_ba << true << u"a"_s;
    QTest::addRow("empty lines first") << "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n"_ba << true << u"a"_s;
    QTest::addRow("head not ended") << "GET / HTTP/1.1\r\nHost: a\r\nAccept: */"_ba << true << u"a"_s;
    QTest::addRow("UTF-8") << "GET / HTTP/1.1\r\nHost: \xc3\xa9:1\r\n\r\n"_ba << true << u"\u00e9:1"_s;
    // Present but empty: the rule refuses it.
    QTest::addRow("empty value") << "GET / HTTP/1.1\r\nHost:\r\n\r\n"_ba << true << QString();

    QTest::addRow("none") << "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"_ba << false << QString();
    QTest::addRow("two") << "GET / HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nHost: evil.example\r\n\r\n"_ba << false
                         << QString();
    QTest::addRow("cut before its line end") << "GET / HTTP/1.1\r\nHost: 192.168.1.2"_ba << false << QString();
    QTest::addRow("folded onto the next line") << "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n"_ba << false << QString();
    QTest::addRow("in the body") << "POST / HTTP/1.1\r\n\r\nHost: a\r\n"_ba << false << QString();
    QTest::addRow("the request line is no header") << "Host: a\r\n\r\n"_ba << false << QString();
    QTest::addRow("another header ending in Host") << "GET / HTTP/1.1\r\nX-Host: a\r\n\r\n"_ba << false << QString();
    QTest::addRow("a longer name") << "GET / HTTP/1.1\r\nHostname: a\r\n\r\n"_ba << false << QString();
    QTest::addRow("space before the colon") << "GET / HTTP/1.1\r\nHost : a\r\n\r\n"_ba << false << QString();
    QTest::addRow("a carriage return inside") << "GET / HTTP/1.1\r\nHost: a:1\rJ\r\n\r\n"_ba << false << QString();
    QTest::addRow("a NUL inside") << "GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n"_ba << false << QString();
    QTest::addRow("a tab inside") << "GET / HTTP/1.1\r\nHost: a\tb\r\n\r\n"_ba << false << QString();
    QTest::addRow("invalid UTF-8") << "GET / HTTP/1.1\r\nHost: a\xff\r\n\r\n"_ba << false << QString();
    QTest::addRow("empty") << QByteArray() << false << QString();
}

void TestPhoneHttp::requestHost()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, found);
    QFETCH(QString, host);
    const std::optional<QString> got = PhoneHttp::requestHost(request);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, host);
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
    // The server serves the screen itself; here it is a path like any other.
    QTest::addRow("screen") << u"/screen.jpg"_s << page << notFound;
}

void TestPhoneHttp::response()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, expected);
    QCOMPARE(PhoneHttp::response(path, page), expected);
    QCOMPARE(PhoneHttp::servesPage(path), expected.startsWith("HTTP/1.1 200"));
}

void TestPhoneHttp::servesScreen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("served");

    QTest::addRow("bare") << u"/screen.jpg"_s << true;
    QTest::addRow("serial") << u"/screen.jpg?n=7"_s << true;
    QTest::addRow("empty query") << u"/screen.jpg?"_s << true;
    QTest::addRow("any query") << u"/screen.jpg?x=1&n=2"_s << true;
    QTest::addRow("longer name") << u"/screen.jpgx"_s << false;
    QTest::addRow("a folder") << u"/screen.jpg/"_s << false;
    QTest::addRow("case matters") << u"/SCREEN.JPG"_s << false;
    QTest::addRow("double slash") << u"//screen.jpg"_s << false;
    QTest::addRow("fragment") << u"/screen.jpg#n=7"_s << false;
    QTest::addRow("page") << u"/"_s << false;
}

void TestPhoneHttp::servesScreen()
{
    QFETCH(QString, path);
    QFETCH(bool, served);
    QCOMPARE(PhoneHttp::servesScreen(path), served);
    QVERIFY(!(served && PhoneHttp::servesPage(path)));
}

void TestPhoneHttp::otherResponses()
{
    QCOMPARE(PhoneHttp::screenHead(524288, 1500),
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 524288\r\nCache-Control: no-store\r\n"
        "X-Frame-Age: 1500\r\nConnection: close\r\n\r\n"_ba);
    QCOMPARE(PhoneHttp::forbidden(),
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\nforbidden"_ba);
    QCOMPARE(PhoneHttp::notFound(), PhoneHttp::response(u"/x", {}));
}

QTEST_GUILESS_MAIN(TestPhoneHttp)
#include "tst_phonehttp.moc"
