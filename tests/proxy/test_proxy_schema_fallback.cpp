// SPDX-FileCopyrightText: 2026 Orvane
// SPDX-License-Identifier: GPL-3.0-or-later

// A desktop whose proxy schemas are missing or older than ours. GLib aborts
// the process on an unknown schema or key, so each case runs in a child: this
// binary started again with "--child".
#include "proxy/manual_proxy_config.h"
#include "proxy/system_proxy_monitor.h"
#include "proxy_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
// Child: "--child monitor" prints the proxy environment after a monitor was
// built; "--child configs" prints what each protocol's configuration holds.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QJsonObject result;
    if (app.arguments().value(2) == QLatin1String("monitor")) {
        const SystemProxyMonitor monitor(&app);
        const QVariantMap environment = monitor.getEnvironment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            const QString value = it.value().toString();
            result.insert(it.key(), value.isNull() ? QJsonValue() : QJsonValue(value));
        }
    } else if (app.arguments().value(2) == QLatin1String("newer")) {
        // A change of the extra key must pass unnoticed; the host change after
        // it shows that both notifications were handled.
        ManualProxyConfig config(HTTP, &app);
        const QString schema = QStringLiteral("com.orvane.wrap.gnome.system.proxy.http");
        QProcess::execute(QStringLiteral("gsettings"),
                          {QStringLiteral("set"), schema, QStringLiteral("retry-2x"), QStringLiteral("5")});
        QProcess::execute(QStringLiteral("gsettings"),
                          {QStringLiteral("set"), schema, QStringLiteral("host"), QStringLiteral("newer.example")});
        QDeadlineTimer deadline(10000);
        while (config.networkProxy().hostName() != QLatin1String("newer.example") && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const QNetworkProxy proxy = config.networkProxy();
        result.insert(QStringLiteral("0"),
                      QStringLiteral("%1 %2:%3")
                          .arg(config.isValid() ? QStringLiteral("valid") : QStringLiteral("invalid"), proxy.hostName())
                          .arg(proxy.port()));
    } else {
        for (const ManualProxyType type : {HTTP, HTTPS, FTP, SOCKS}) {
            const ManualProxyConfig config(type, &app);
            const QNetworkProxy proxy = config.networkProxy();
            const QString state = config.isValid() ? QStringLiteral("valid") : QStringLiteral("invalid");
            result.insert(QString::number(type),
                          QStringLiteral("%1 %2:%3").arg(state, proxy.hostName()).arg(proxy.port()));
        }
    }
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
} // namespace

class ProxySchemaFallbackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void survivesDesktop_data();
    void survivesDesktop();
};

void ProxySchemaFallbackTest::survivesDesktop_data()
{
    QTest::addColumn<QString>("schemaDir");
    QTest::addColumn<QString>("keyfile");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QStringList>("warnings");

    const QString notInstalled = QStringLiteral("Proxy settings schema is not installed, ignoring it: ");
    const QString main = QStringLiteral("\"com.orvane.wrap.gnome.system.proxy\"");
    QJsonObject inherited;
    for (const char *name : kProxyVariables)
        inherited.insert(QLatin1String(name), QStringLiteral("inherited"));

    QTest::newRow("monitor, no proxy schemas")
        << PROXY_NO_SCHEMA_DIR << ""
        << "monitor" << inherited
        << QStringList{notInstalled + main, notInstalled + "\"com.orvane.wrap.gnome.system.proxy.http\"",
                       notInstalled + "\"com.orvane.wrap.gnome.system.proxy.https\"",
                       notInstalled + "\"com.orvane.wrap.gnome.system.proxy.ftp\"",
                       notInstalled + "\"com.orvane.wrap.gnome.system.proxy.socks\""};

    QTest::newRow("configurations, no proxy schemas")
        << PROXY_NO_SCHEMA_DIR << ""
        << "configs" << QJsonObject{{"0", "invalid :0"}, {"1", "invalid :0"}, {"2", "invalid :0"}, {"3", "invalid :0"}}
        << QStringList{notInstalled + "\"com.orvane.wrap.gnome.system.proxy.http\"",
                       notInstalled + "\"com.orvane.wrap.gnome.system.proxy.https\"",
                       notInstalled + "\"com.orvane.wrap.gnome.system.proxy.ftp\"",
                       notInstalled + "\"com.orvane.wrap.gnome.system.proxy.socks\""};

    // GLib ends the process when a schema without a path of its own is
    // opened at none: such a desktop has no proxy settings to follow.
    const QString noPath = QStringLiteral("Proxy settings schema has no path of its own, ignoring it: ");
    const QString relocatableSettings = QStringLiteral(
        "[com/orvane/wrap/gnome/system/proxy]\nmode='manual'\n"
        "[com/orvane/wrap/gnome/system/proxy/http]\nhost='proxy.example'\nport=3128\n");
    QTest::newRow("monitor, relocatable proxy schemas")
        << PROXY_RELOCATABLE_SCHEMA_DIR << relocatableSettings << "monitor" << inherited
        << QStringList{noPath + main, noPath + "\"com.orvane.wrap.gnome.system.proxy.http\"",
                       noPath + "\"com.orvane.wrap.gnome.system.proxy.https\"",
                       noPath + "\"com.orvane.wrap.gnome.system.proxy.ftp\"",
                       noPath + "\"com.orvane.wrap.gnome.system.proxy.socks\""};

    const QString olderSettings = QStringLiteral(
        "[com/orvane/wrap/gnome/system/proxy]\nmode='manual'\n"
        "[com/orvane/wrap/gnome/system/proxy/http]\nhost='proxy.example'\nport=3128\n"
        "[com/orvane/wrap/gnome/system/proxy/https]\nhost='secure.example'\nport=3129\nuse-authentication=true\n"
        "[com/orvane/wrap/gnome/system/proxy/ftp]\nhost='ftp.example'\nport=2121\nuse-authentication=true\n"
        "authentication-user='alice'\nauthentication-password='s3cret'\n");
    const QStringList olderWarnings{
        "Proxy settings schema " + main + " lacks keys, reading them as unset: (\"ignoreHosts\")",
        "Proxy settings schema \"com.orvane.wrap.gnome.system.proxy.http\" lacks keys, reading them as unset: "
        "(\"useAuthentication\", \"authenticationUser\", \"authenticationPassword\")",
        "Proxy settings schema \"com.orvane.wrap.gnome.system.proxy.https\" lacks keys, reading them as unset: "
        "(\"authenticationUser\", \"authenticationPassword\")",
        notInstalled + "\"com.orvane.wrap.gnome.system.proxy.socks\""};

    QTest::newRow("monitor, older schemas") << PROXY_OLDER_SCHEMA_DIR << olderSettings << "monitor"
                                            << QJsonObject{{"http_proxy", "http://proxy.example:3128"},
                                                           {"https_proxy", QJsonValue()},
                                                           {"ftp_proxy", "http://alice:s3cret@ftp.example:2121"},
                                                           {"SOCKS_SERVER", QJsonValue()},
                                                           {"all_proxy", QJsonValue()},
                                                           {"no_proxy", ""},
                                                           {"auto_proxy", QJsonValue()}}
                                            << olderWarnings;

    QTest::newRow("configurations, older schemas") << PROXY_OLDER_SCHEMA_DIR << olderSettings << "configs"
                                                   << QJsonObject{{"0", "valid proxy.example:3128"},
                                                                  {"1", "invalid :0"},
                                                                  {"2", "valid ftp.example:2121"},
                                                                  {"3", "invalid :0"}}
                                                   << QStringList(olderWarnings.mid(1));

    QTest::newRow("configuration, newer schema with an unusual key")
        << PROXY_NEWER_SCHEMA_DIR << "[com/orvane/wrap/gnome/system/proxy/http]\nhost='old.example'\nport=3128\n"
        << "newer" << QJsonObject{{"0", "valid newer.example:3128"}} << QStringList();
}

void ProxySchemaFallbackTest::survivesDesktop()
{
    QFETCH(QString, schemaDir);
    QFETCH(QString, keyfile);
    QFETCH(QString, mode);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, warnings);

    const QTemporaryDir config;
    QVERIFY(config.isValid());
    if (!keyfile.isEmpty()) {
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("glib-2.0/settings")));
        QFile file(config.filePath(QStringLiteral("glib-2.0/settings/keyfile")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(keyfile.toUtf8());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), schemaDir);
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // Schemas installed on the machine itself must not stand in for missing ones.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), config.path());
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    for (const char *name : kProxyVariables)
        environment.insert(QLatin1String(name), QStringLiteral("inherited"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
    QVERIFY(child.waitForFinished());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("child died of signal %1:\n%2").arg(child.exitCode()).arg(errors)));
    QVERIFY2(child.exitCode() == 0,
             qPrintable(QStringLiteral("child exited with %1:\n%2").arg(child.exitCode()).arg(errors)));

    QCOMPARE(QJsonDocument::fromJson(child.readAllStandardOutput()).object(), expected);

    const QString prefix = QStringLiteral("com.orvane.app-store.session-daemon: ");
    QStringList expectedLines;
    for (const QString &warning : warnings)
        expectedLines.append(prefix + warning);
    QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    expectedLines.sort();
    QCOMPARE(lines, expectedLines);
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    ProxySchemaFallbackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_proxy_schema_fallback.moc"
