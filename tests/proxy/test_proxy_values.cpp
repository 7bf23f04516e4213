// SPDX-FileCopyrightText: 2026 Orvane
// SPDX-License-Identifier: GPL-3.0-or-later

// What the proxy settings may put into the environment, and what of it the
// log may show.
#include "proxy/proxy_values.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

Q_DECLARE_METATYPE(ManualProxyType)

class ProxyValuesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void manualProxyUrl_data();
    void manualProxyUrl();
    void credentialsParseBack_data();
    void credentialsParseBack();
    void host_data();
    void host();
    void ignoreHosts_data();
    void ignoreHosts();
    void autoconfigUrl_data();
    void autoconfigUrl();
    void redaction_data();
    void redaction();
    void environmentRedaction();
};

void ProxyValuesTest::initTestCase()
{
    qRegisterMetaType<ManualProxyType>();
}

void ProxyValuesTest::manualProxyUrl_data()
{
    QTest::addColumn<ManualProxyType>("type");
    QTest::addColumn<bool>("useAuthentication");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");

    const QString longText(kMaxProxyUrlLength, QLatin1Char('x'));
    QTest::newRow("http") << HTTP << false << "alice"
                          << "s3cret" << 3128 << "http://proxy.example:3128";
    QTest::newRow("https") << HTTPS << false << ""
                           << "" << 3128 << "http://proxy.example:3128";
    QTest::newRow("ftp") << FTP << false << ""
                         << "" << 3128 << "http://proxy.example:3128";
    QTest::newRow("socks") << SOCKS << false << ""
                           << "" << 3128 << "socks5://proxy.example:3128";
    QTest::newRow("port 0") << HTTP << false << ""
                            << "" << 0 << "";
    QTest::newRow("unreserved credentials as they are")
        << HTTP << true << "Al-ice_1.~"
        << "Pa55-w_o.r~d" << 3128 << "http://Al-ice_1.~:Pa55-w_o.r~d@proxy.example:3128";
    QTest::newRow("sub-delims as they are") << SOCKS << true << "a+b"
                                            << "!$&'()*,;=" << 3128 << "socks5://a+b:!$&'()*,;=@proxy.example:3128";
    QTest::newRow("separators encoded") << HTTP << true << "me@corp:x"
                                        << "p@ss:w/rd#1?" << 3128
                                        << "http://me%40corp%3Ax:p%40ss%3Aw%2Frd%231%3F@proxy.example:3128";
    QTest::newRow("percent sign encoded") << HTTP << true << "u"
                                          << "100%" << 3128 << "http://u:100%25@proxy.example:3128";
    QTest::newRow("control characters encoded") << HTTP << true << "u\n"
                                                << "p\r\x1b" << 3128 << "http://u%0A:p%0D%1B@proxy.example:3128";
    QTest::newRow("non-ASCII as UTF-8") << HTTP << true << QString::fromUtf8("j\xc3\xbcrgen") << "p w" << 3128
                                        << "http://j%C3%BCrgen:p%20w@proxy.example:3128";
    // Every process started later would fail with a variable of this size.
    QTest::newRow("password too long") << HTTP << true << "u" << longText << 3128 << "";
    QTest::newRow("too long once encoded")
        << HTTP << true << "u" << QString(kMaxProxyUrlLength / 3, QLatin1Char('/')) << 3128 << "";
    QTest::newRow("long credentials unused")
        << HTTP << false << longText << longText << 3128 << "http://proxy.example:3128";
}

void ProxyValuesTest::manualProxyUrl()
{
    QFETCH(ManualProxyType, type);
    QFETCH(bool, useAuthentication);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, port);
    QFETCH(QString, url);

    QCOMPARE(::manualProxyUrl(type, QStringLiteral("proxy.example"), quint16(port), useAuthentication, user, password),
             url);
}

void ProxyValuesTest::credentialsParseBack_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QString printable;
    for (char c = 0x20; c < 0x7f; ++c)
        printable.append(QLatin1Char(c));
    QTest::newRow("at sign") << "me@corp"
                             << "p@ss";
    QTest::newRow("colon") << "a:b"
                           << "c:d";
    QTest::newRow("slash and hash") << "dom/user"
                                    << "x/y#z";
    QTest::newRow("query and brackets") << "u?[1]"
                                        << "?[::1]";
    QTest::newRow("percent sequences") << "%41"
                                       << "%zz%";
    QTest::newRow("every printable ASCII character") << printable << printable;
    QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\xa9l\xc3\xa8ve") << QString::fromUtf8("\xe5\xaf\x86");
}

void ProxyValuesTest::credentialsParseBack()
{
    QFETCH(QString, user);
    QFETCH(QString, password);

    for (const ManualProxyType type : {HTTP, SOCKS}) {
        const QString text = ::manualProxyUrl(type, QStringLiteral("proxy.example"), 3128, true, user, password);
        const QUrl url(text, QUrl::StrictMode);
        QVERIFY2(url.isValid(), qPrintable(text + QLatin1String(": ") + url.errorString()));
        QCOMPARE(url.scheme(), type == SOCKS ? QStringLiteral("socks5") : QStringLiteral("http"));
        QCOMPARE(url.userName(QUrl::FullyDecoded), user);
        QCOMPARE(url.password(QUrl::FullyDecoded), password);
        QCOMPARE(url.host(), QStringLiteral("proxy.example"));
        QCOMPARE(url.port(), 3128);
        QCOMPARE(url.path(), QString());
    }
}

void ProxyValuesTest::host_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url"); // empty: not a host

    const QString label63(63, QLatin1Char('a'));
    const QString name253 = label63 + '.' + label63 + '.' + label63 + '.' + QString(61, QLatin1Char('b'));
    QTest::newRow("name") << "proxy.example"
                          << "http://proxy.example:3128";
    QTest::newRow("single label") << "proxy"
                                  << "http://proxy:3128";
    QTest::newRow("trailing dot") << "proxy.example."
                                  << "http://proxy.example.:3128";
    QTest::newRow("underscore") << "proxy_1.corp"
                                << "http://proxy_1.corp:3128";
    QTest::newRow("IPv4") << "192.0.2.1"
                          << "http://192.0.2.1:3128";
    QTest::newRow("253 characters") << name253 << "http://" + name253 + ":3128";
    QTest::newRow("internationalised name") << QString::fromUtf8("b\xc3\xbc"
                                                                 "cher.example")
                                            << "http://xn--bcher-kva.example:3128";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "http://[::1]:3128";
    QTest::newRow("IPv6") << "2001:db8::7"
                          << "http://[2001:db8::7]:3128";
    QTest::newRow("IPv6 with IPv4 tail") << "::ffff:192.0.2.1"
                                         << "http://[::ffff:192.0.2.1]:3128";
    QTest::newRow("IPv6 already bracketed") << "[2001:db8::7]"
                                            << "http://[2001:db8::7]:3128";
    QTest::newRow("IPv6 zone") << "fe80::1%eth0"
                               << "http://[fe80::1%25eth0]:3128";
    QTest::newRow("IPv6 zone, bracketed") << "[fe80::1%eth0]"
                                          << "http://[fe80::1%25eth0]:3128";
    QTest::newRow("IPv6 zone, bracketed and encoded") << "[fe80::1%25eth0]"
                                                      << "http://[fe80::1%25eth0]:3128";

    QTest::newRow("URL") << "http://already.example"
                         << "";
    QTest::newRow("host and port") << "proxy.example:3128"
                                   << "";
    QTest::newRow("not IPv6") << "1:2"
                              << "";
    QTest::newRow("bracketed name") << "[proxy.example]"
                                    << "";
    QTest::newRow("unclosed bracket") << "[::1"
                                      << "";
    QTest::newRow("empty zone") << "fe80::1%"
                                << "";
    QTest::newRow("zone with a space") << "fe80::1%eth 0"
                                       << "";
    QTest::newRow("zone with a bracket") << "fe80::1%eth0]"
                                         << "";
    QTest::newRow("newline") << "proxy.example\nX-Injected: 1"
                             << "";
    QTest::newRow("trailing newline") << "proxy.example\n"
                                      << "";
    QTest::newRow("escape") << "proxy\x1b[2J.example"
                            << "";
    QTest::newRow("delete") << "proxy\x7f.example"
                            << "";
    QTest::newRow("space") << "proxy example"
                           << "";
    QTest::newRow("leading space") << " proxy.example"
                                   << "";
    QTest::newRow("credentials") << "alice:s3cret@proxy.example"
                                 << "";
    QTest::newRow("path") << "proxy.example/x"
                          << "";
    QTest::newRow("percent") << "proxy%2eexample"
                             << "";
    QTest::newRow("254 characters") << name253 + 'c' << "";
    QTest::newRow("64-character label") << label63 + "a.example"
                                        << "";
    QTest::newRow("empty label") << "proxy..example"
                                 << "";
    QTest::newRow("leading hyphen") << "-proxy.example"
                                    << "";
    QTest::newRow("line separator") << QString::fromUtf8("proxy\xe2\x80\xa8.example") << "";
    QTest::newRow("C1 control") << QString::fromUtf8("proxy\xc2\x85.example") << "";
    QTest::newRow("2 MB") << QString(2 * 1024 * 1024, QLatin1Char('a')) << "";
}

void ProxyValuesTest::host()
{
    QFETCH(QString, host);
    QFETCH(QString, url);

    QCOMPARE(::manualProxyUrl(HTTP, host, 3128, false, QString(), QString()), url);
    if (url.isEmpty())
        return;
    const QUrl parsed(url, QUrl::StrictMode);
    QVERIFY2(parsed.isValid(), qPrintable(parsed.errorString()));
    QCOMPARE(parsed.port(), 3128);
    QCOMPARE(parsed.path(), QString());
}

void ProxyValuesTest::ignoreHosts_data()
{
    QTest::addColumn<QStringList>("ignoreHosts");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("dropped");

    QStringList many;
    for (int i = 0; i < 200; ++i)
        many.append(QStringLiteral("%1.").arg(i, 3, 10, QLatin1Char('0')) + QString(250, QLatin1Char('h')));
    QStringList fitting = many.mid(0, kMaxNoProxyLength / (many.constFirst().size() + 1));

    QTest::newRow("default") << QStringList{"localhost", "127.0.0.0/8", "::1"}
                             << QStringList{"localhost", "127.0.0.0/8", "::1"} << 0;
    QTest::newRow("empty") << QStringList{} << QStringList{} << 0;
    QTest::newRow("wildcards, ports and spaces as they are")
        << QStringList{"*.corp.example", "[::1]:8080", " spaced "}
        << QStringList{"*.corp.example", "[::1]:8080", " spaced "} << 0;
    QTest::newRow("newline") << QStringList{"a.example", "b.example\nX-Injected: 1", "c.example"}
                             << QStringList{"a.example", "c.example"} << 1;
    QTest::newRow("control characters") << QStringList{QStringLiteral("tab\t"), QStringLiteral("esc\x1b[31m"),
                                                       QString::fromUtf8("nel\xc2\x85"), QStringLiteral("del\x7f"),
                                                       QStringLiteral("kept")}
                                        << QStringList{"kept"} << 4;
    // Bidirectional controls reorder a log line, but the log handler escapes
    // them and the environment carries them: kept. A line separator splits
    // the line of whoever reads the variable.
    QTest::newRow("bidirectional override and isolate")
        << QStringList{QString::fromUtf8("evil\u202elpmaxe.com"), QString::fromUtf8("a\u2066b\u2069.example"),
                       QString::fromUtf8("ls\u2028.example"), QStringLiteral("kept")}
        << QStringList{QString::fromUtf8("evil\u202elpmaxe.com"), QString::fromUtf8("a\u2066b\u2069.example"),
                       QStringLiteral("kept")}
        << 1;
    QTest::newRow("longest entry") << QStringList{QString(kMaxIgnoreHostLength, QLatin1Char('h'))}
                                   << QStringList{QString(kMaxIgnoreHostLength, QLatin1Char('h'))} << 0;
    QTest::newRow("entry too long") << QStringList{QString(kMaxIgnoreHostLength + 1, QLatin1Char('h')), "kept"}
                                    << QStringList{"kept"} << 1;
    QTest::newRow("list too long") << many << fitting << many.size() - fitting.size();
}

void ProxyValuesTest::ignoreHosts()
{
    QFETCH(QStringList, ignoreHosts);
    QFETCH(QStringList, kept);
    QFETCH(int, dropped);

    const IgnoreHostsFilter filter = filterIgnoreHosts(ignoreHosts);
    QCOMPARE(filter.hosts, kept);
    QCOMPARE(filter.dropped, dropped);
    QVERIFY(filter.hosts.join(QLatin1Char(',')).size() <= kMaxNoProxyLength);
}

void ProxyValuesTest::autoconfigUrl_data()
{
    QTest::addColumn<QString>("autoconfigUrl");
    QTest::addColumn<bool>("kept");

    QTest::newRow("URL") << "http://wpad.example/wpad.dat" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("longest") << QString(kMaxProxyUrlLength, QLatin1Char('u')) << true;
    QTest::newRow("too long") << QString(kMaxProxyUrlLength + 1, QLatin1Char('u')) << false;
    QTest::newRow("newline") << "http://wpad.example/\nX: 1" << false;
    QTest::newRow("NUL") << QString::fromLatin1("http://wpad.example/\0x", 22) << false;
    QTest::newRow("bidirectional embedding, override and isolate")
        << QString::fromUtf8("http://wpad.example/\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069.pac") << true;
    QTest::newRow("paragraph separator") << QString::fromUtf8("http://wpad.example/\u2029.pac") << false;
}

void ProxyValuesTest::autoconfigUrl()
{
    QFETCH(QString, autoconfigUrl);
    QFETCH(bool, kept);

    const std::optional<QString> value = autoProxyValue(autoconfigUrl);
    QCOMPARE(value.has_value(), kept);
    if (kept)
        QCOMPARE(*value, autoconfigUrl);
}

void ProxyValuesTest::redaction_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("logged");

    QTest::newRow("no credentials") << "http://proxy:3128"
                                    << "http://proxy:3128";
    QTest::newRow("user and password") << "http://alice:topsecret1@proxy.corp:3128"
                                       << "http://***@proxy.corp:3128";
    QTest::newRow("encoded password") << "socks5://bob:p%40ss%3Aw%2Fd@proxy:1080"
                                      << "socks5://***@proxy:1080";
    QTest::newRow("raw at sign in password") << "http://carol:a@b@proxy:8080"
                                             << "http://***@proxy:8080";
    QTest::newRow("raw slash in password") << "http://alice:top/secret@proxy.corp:3128"
                                           << "http://***@proxy.corp:3128";
    QTest::newRow("raw question mark in password") << "http://alice:top?secret@proxy.corp:3128"
                                                   << "http://***@proxy.corp:3128";
    QTest::newRow("raw hash in password") << "http://alice:top#secret@proxy.corp:3128"
                                          << "http://***@proxy.corp:3128";
    QTest::newRow("raw slash, IPv6 host") << "http://a:b/c@[::1]:3128"
                                          << "http://***@[::1]:3128";
    QTest::newRow("token as user") << "http://ghp_token@proxy:8080"
                                   << "http://***@proxy:8080";
    QTest::newRow("empty userinfo") << "http://@proxy:8080"
                                    << "http://***@proxy:8080";
    QTest::newRow("trailing slash") << "http://alice:s3cret@proxy:3128/"
                                    << "http://***@proxy:3128/";
    QTest::newRow("no scheme") << "alice:s3cret@proxy:3128"
                               << "***";
    QTest::newRow("odd scheme") << "a b://alice:s3cret@proxy:3128"
                                << "***";
    // A password of digits before a raw "/", "?" or "#" makes the text in
    // front of it read as host and port.
    QTest::newRow("digits, then a raw slash") << "http://alice:1234/secret@proxy:3128"
                                              << "http://***@proxy:3128";
    QTest::newRow("digits, then a raw question mark") << "http://alice:2024?secret@proxy:3128"
                                                      << "http://***@proxy:3128";
    QTest::newRow("digits, then a raw hash") << "http://alice:99#secret@proxy:3128"
                                             << "http://***@proxy:3128";
    QTest::newRow("at signs on both sides of a raw slash") << "socks5h://bob:12@34/secret@proxy:1080"
                                                           << "socks5h://***@proxy:1080";
    QTest::newRow("autoconfig URL, digits then a raw slash") << "http://u:1234/secret@pac.example/p.pac"
                                                             << "http://***@pac.example/p.pac";
    // No reading can tell such an "@" from one in a password: it ends the
    // redacted part as well.
    QTest::newRow("at sign in a query") << "http://wpad:8080/pac?x=a@b"
                                        << "http://***@b";
    QTest::newRow("credentials and a path") << "http://erin:pw@wpad/pac@1"
                                            << "http://***@1";
    QTest::newRow("scheme without slashes") << "mailto:alice:s3cret@proxy"
                                            << "***";
    QTest::newRow("slashes after a space") << "proxy //alice:s3cret@proxy:3128"
                                           << "***";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("host list") << "localhost,127.0.0.0/8,::1"
                               << "localhost,127.0.0.0/8,::1";
    QTest::newRow("zone") << "http://[fe80::1%25eth0]:3128"
                          << "http://[fe80::1%25eth0]:3128";
}

void ProxyValuesTest::redaction()
{
    QFETCH(QString, value);
    QFETCH(QString, logged);

    QCOMPARE(redactProxyValue(value), logged);

    const QJsonObject environment{{QStringLiteral("http_proxy"), value},
                                  {QStringLiteral("no_proxy"), QStringLiteral("localhost")}};
    const QString text = QString::fromUtf8(QJsonDocument(environment).toJson(QJsonDocument::Compact));
    const QJsonObject redacted = QJsonDocument::fromJson(redactProxyEnvironment(text).toUtf8()).object();
    QCOMPARE(redacted.value(QStringLiteral("http_proxy")).toString(), logged);
    QCOMPARE(redacted.value(QStringLiteral("no_proxy")).toString(), QStringLiteral("localhost"));
}

void ProxyValuesTest::environmentRedaction()
{
    // Text that is not a JSON object is one value.
    QCOMPARE(redactProxyEnvironment(QStringLiteral("not json")), QStringLiteral("not json"));
    QCOMPARE(redactProxyEnvironment(QStringLiteral("not json, http://alice:secret1@proxy:3128")),
             QStringLiteral("***"));
    QCOMPARE(redactProxyEnvironment(QStringLiteral("{\"http_proxy\":\"http://a:s3cret@p:1\"")), QStringLiteral("***"));
    QCOMPARE(redactProxyEnvironment(QStringLiteral("[\"http://a:s3cret@p:1\"]")), QStringLiteral("***"));
}

QTEST_GUILESS_MAIN(ProxyValuesTest)
#include "test_proxy_values.moc"
