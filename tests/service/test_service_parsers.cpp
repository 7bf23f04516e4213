// SPDX-FileCopyrightText: 2026 Orvane
// SPDX-License-Identifier: GPL-3.0-or-later

// The session service's parsers of peer text and its report helpers.
#include "dbus/system_bus_probe.h"
#include "logrules/log_text.h"
#include "proxy/proxy_values.h"
#include "session/session_facts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <climits>

class ServiceParsersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void currentUser_data();
    void currentUser();
    void loginName_data();
    void loginName();
    void cutForLog_data();
    void cutForLog();
    void wayland_data();
    void wayland();
    void environmentText();
    void redaction_data();
    void redaction();
    void busAddress_data();
    void busAddress();
};

void ServiceParsersTest::currentUser_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasUid");
    QTest::addColumn<int>("uid"); // -1: no usable uid

    QTest::newRow("name and uid") << QByteArray(R"({"Name":"alice","Uid":1000})") << true << "alice" << true << 1000;
    QTest::newRow("name trimmed") << QByteArray(R"({"Name":" \talice  "})") << true << "alice" << false << -1;
    QTest::newRow("uid zero is root") << QByteArray(R"({"Uid":0})") << true << "" << true << 0;
    QTest::newRow("uid as text") << QByteArray(R"({"Uid":"0"})") << true << "" << true << -1;
    QTest::newRow("uid negative") << QByteArray(R"({"Uid":-5})") << true << "" << true << -1;
    QTest::newRow("uid fraction") << QByteArray(R"({"Uid":12.5})") << true << "" << true << -1;
    QTest::newRow("uid beyond uid_t") << QByteArray(R"({"Uid":4294967296})") << true << "" << true << -1;
    QTest::newRow("uid -1 as uid_t") << QByteArray(R"({"Uid":4294967295})") << true << "" << true << -1;
    QTest::newRow("uid bool") << QByteArray(R"({"Uid":true})") << true << "" << true << -1;
    QTest::newRow("uid null") << QByteArray(R"({"Uid":null})") << true << "" << true << -1;
    QTest::newRow("name not a string") << QByteArray(R"({"Name":42})") << true << "" << false << -1;
    QTest::newRow("array") << QByteArray(R"([{"Name":"alice"}])") << false << "" << false << -1;
    QTest::newRow("not json") << QByteArray("alice") << false << "" << false << -1;
    QTest::newRow("empty") << QByteArray() << false << "" << false << -1;
    QTest::newRow("truncated") << QByteArray(R"({"Name":"ali)") << false << "" << false << -1;
    QTest::newRow("uid repeated over an array")
        << QByteArray(R"({"Name":"alice","Uid":[0],"Uid":1000})") << true << "alice" << true << 1000;
    QTest::newRow("name repeated, escaped")
        << QByteArray(R"({"Name":{"a":1},"\u004eame":"alice"})") << true << "alice" << false << -1;
    QTest::newRow("uid repeated, last kept") << QByteArray(R"({"Uid":0,"Uid":1000})") << true << "" << true << 1000;
    QTest::newRow("keys inside the name")
        << QByteArray(R"({"Name":"\"Uid\":[0],\"Uid\":1"})") << true << R"("Uid":[0],"Uid":1)" << false << -1;
    QTest::newRow("repeat in a nested object")
        << QByteArray(R"({"Name":"alice","x":{"Uid":[0],"Uid":0}})") << true << "alice" << false << -1;
    QTest::newRow("same key in another object")
        << QByteArray(R"({"Name":"alice","x":{"Name":[0]}})") << true << "alice" << false << -1;
}

void ServiceParsersTest::currentUser()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, parsed);
    QFETCH(QString, name);
    QFETCH(bool, hasUid);
    QFETCH(int, uid);

    const CurrentUserAnswer result = parseCurrentUser(answer);
    QCOMPARE(result.parsed, parsed);
    QCOMPARE(result.parseError.isEmpty(), parsed);
    QCOMPARE(result.name, name);
    QCOMPARE(result.hasUid, hasUid);
    QCOMPARE(result.uid.has_value(), uid >= 0);
    if (uid >= 0)
        QCOMPARE(*result.uid, uint(uid));
}

void ServiceParsersTest::loginName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plausible");

    QTest::newRow("plain") << "alice" << true;
    QTest::newRow("with dot, dash, dollar") << "a.b-c$" << true;
    QTest::newRow("non-ASCII") << QString::fromUtf8("jürgen") << true;
    QTest::newRow("longest") << QString(LOGIN_NAME_MAX - 1, QLatin1Char('a')) << true;
    QTest::newRow("one byte too long") << QString(LOGIN_NAME_MAX, QLatin1Char('a')) << false;
    // 2-byte characters: the limit is in bytes, not characters.
    QTest::newRow("too long in UTF-8") << QString(LOGIN_NAME_MAX / 2, QChar(0xfc)) << false;
    QTest::newRow("2 MB") << QString(2 * 1024 * 1024, QLatin1Char('a')) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("slash") << "../etc" << false;
    QTest::newRow("newline") << "a\nb" << false;
    QTest::newRow("escape") << "a\x1b[2Jb" << false;
    QTest::newRow("delete") << "a\x7f" << false;
    QTest::newRow("C1 control") << QString::fromUtf8("a\xc2\x9b") << false;
    QTest::newRow("NUL") << QString(QStringLiteral("ab")).insert(1, QChar(0)) << false;
    QTest::newRow("right-to-left override") << QString::fromUtf8("ali\u202ecod.exe") << false;
    QTest::newRow("line separator") << QString::fromUtf8("ali\u2028ce") << false;
    QTest::newRow("bidirectional isolate") << QString::fromUtf8("ali\u2067ce") << false;
}

void ServiceParsersTest::loginName()
{
    QFETCH(QString, name);
    QFETCH(bool, plausible);
    QCOMPARE(isPlausibleLoginName(name), plausible);
}

void ServiceParsersTest::cutForLog_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray limit(kLogQuoteLimit, 'x');
    const QByteArray mark = "[... cut, %1 bytes in all]";
    const auto marked = [&](const QByteArray &kept, int size) {
        return kept + QByteArray(mark).replace("%1", QByteArray::number(size));
    };
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("short") << QByteArray("not json") << QByteArray("not json");
    QTest::newRow("at the limit") << limit << limit;
    QTest::newRow("one byte over") << limit + 'y' << marked(limit, kLogQuoteLimit + 1);
    QTest::newRow("2 MB") << QByteArray(2 * 1024 * 1024, 'z')
                          << marked(QByteArray(kLogQuoteLimit, 'z'), 2 * 1024 * 1024);
    // A character across the limit is left out whole.
    const QByteArray euro("\xe2\x82\xac");
    QTest::newRow("split character") << limit.left(kLogQuoteLimit - 1) + euro
                                     << marked(limit.left(kLogQuoteLimit - 1), kLogQuoteLimit + 2);
    QTest::newRow("character ending at the limit") << limit.left(kLogQuoteLimit - 3) + euro + 'y'
                                                   << marked(limit.left(kLogQuoteLimit - 3) + euro, kLogQuoteLimit + 1);
    // A four-byte character may reach three bytes past the limit.
    const QByteArray smiley("\xf0\x9f\x98\x80");
    QTest::newRow("four-byte character, one byte past")
        << limit.left(kLogQuoteLimit - 3) + smiley << marked(limit.left(kLogQuoteLimit - 3), kLogQuoteLimit + 1);
    QTest::newRow("four-byte character, three bytes past")
        << limit.left(kLogQuoteLimit - 1) + smiley << marked(limit.left(kLogQuoteLimit - 1), kLogQuoteLimit + 3);
    // A hundred characters of the text form may already fill the limit.
    QTest::newRow("101 three-byte characters") << euro.repeated(101) << marked(euro.repeated(100), 303);
    // Bytes that are no UTF-8 are cut where the limit falls.
    QTest::newRow("not UTF-8") << QByteArray(kLogQuoteLimit + 10, '\x80')
                               << marked(QByteArray(kLogQuoteLimit, '\x80'), kLogQuoteLimit + 10);
}

void ServiceParsersTest::cutForLog()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, logged);
    QCOMPARE(::cutForLog(text), logged);
    // The text form cuts the same UTF-8 bytes.
    if (QString::fromUtf8(text).toUtf8() == text)
        QCOMPARE(::cutForLog(QString::fromUtf8(text)), QString::fromUtf8(logged));
}

void ServiceParsersTest::wayland_data()
{
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("wayland");

    QTest::newRow("wayland type") << "wayland"
                                  << "" << true;
    QTest::newRow("capital type") << "Wayland"
                                  << "" << false;
    QTest::newRow("x11, WAYLAND display") << "x11"
                                          << "WAYLAND-1" << true;
    QTest::newRow("display mentions it") << ""
                                         << "my-wayland-0" << true;
    QTest::newRow("x11") << "x11"
                         << ":0" << false;
    QTest::newRow("nothing") << ""
                             << "" << false;
}

void ServiceParsersTest::wayland()
{
    QFETCH(QString, sessionType);
    QFETCH(QString, display);
    QFETCH(bool, wayland);
    QCOMPARE(isWaylandSession(sessionType, display), wayland);
}

void ServiceParsersTest::environmentText()
{
    // Unset variables are null strings in the snapshot and empty strings in the text.
    QVariantMap environment;
    for (const char *name :
         {"http_proxy", "https_proxy", "ftp_proxy", "SOCKS_SERVER", "all_proxy", "no_proxy", "auto_proxy"})
        environment.insert(QString::fromLatin1(name), QString());
    QCOMPARE(
        proxyEnvironmentText(environment),
        QStringLiteral(
            R"({"SOCKS_SERVER":"","all_proxy":"","auto_proxy":"","ftp_proxy":"","http_proxy":"","https_proxy":"","no_proxy":""})"));

    environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://h\"x:1"));
    const QJsonObject back = QJsonDocument::fromJson(proxyEnvironmentText(environment).toUtf8()).object();
    QCOMPARE(back.value(QStringLiteral("http_proxy")).toString(), QStringLiteral("http://h\"x:1"));
}

void ServiceParsersTest::redaction_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");

    // The rows of the redaction itself are redactProxyValue's and
    // redactProxyEnvironment's (proxy_values); this one shows that the log's
    // helper hands the environment text to them.
    QTest::newRow("user and password") << "http://alice:s3cret@proxy:3128"
                                       << "http://***@proxy:3128";
}

void ServiceParsersTest::redaction()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QVariantMap environment{{QStringLiteral("http_proxy"), url},
                            {QStringLiteral("no_proxy"), QStringLiteral("localhost")}};
    const QString redacted = redactProxyPasswords(proxyEnvironmentText(environment));
    const QJsonObject object = QJsonDocument::fromJson(redacted.toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("http_proxy")).toString(), logged);
    QCOMPARE(object.value(QStringLiteral("no_proxy")).toString(), QStringLiteral("localhost"));
}

void ServiceParsersTest::busAddress_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<bool>("probed");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("abstract");

    QTest::newRow("path") << "unix:path=/run/dbus/system_bus_socket" << true
                          << QByteArray("/run/dbus/system_bus_socket") << false;
    QTest::newRow("path with guid") << "unix:path=/tmp/dbus-x,guid=0123" << true << QByteArray("/tmp/dbus-x") << false;
    QTest::newRow("abstract") << "unix:abstract=/tmp/dbus-y,guid=1" << true << QByteArray("/tmp/dbus-y") << true;
    QTest::newRow("escaped") << "unix:path=/tmp/a%20b" << true << QByteArray("/tmp/a b") << false;
    QTest::newRow("first of a list") << "unix:path=/a;tcp:host=x,port=1" << true << QByteArray("/a") << false;
    QTest::newRow("tcp first") << "tcp:host=x,port=1;unix:path=/a" << false << QByteArray() << false;
    QTest::newRow("no socket named") << "unix:tmpdir=/tmp" << false << QByteArray() << false;
    QTest::newRow("empty path") << "unix:path=" << false << QByteArray() << false;
    QTest::newRow("escaped nul") << "unix:path=/a%00b" << false << QByteArray() << false;
    QTest::newRow("too long") << "unix:path=/" + QString(200, QLatin1Char('x')) << false << QByteArray() << false;
    QTest::newRow("pair without value") << "unix:guid" << false << QByteArray() << false;
    QTest::newRow("empty") << "" << false << QByteArray() << false;
}

void ServiceParsersTest::busAddress()
{
    QFETCH(QString, addresses);
    const std::optional<UnixBusSocket> socket = firstUnixBusSocket(addresses);
    QTEST(socket.has_value(), "probed");
    if (socket) {
        QTEST(socket->name, "name");
        QTEST(socket->abstract, "abstract");
    }
}

QTEST_GUILESS_MAIN(ServiceParsersTest)
#include "test_service_parsers.moc"
