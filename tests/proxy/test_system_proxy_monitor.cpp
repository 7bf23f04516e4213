// SPDX-FileCopyrightText: 2026 Orvane
// SPDX-License-Identifier: GPL-3.0-or-later

// The proxy environment of the process as the user's proxy settings change,
// and the URLs written into it.
#include "proxy/system_proxy_monitor.h"
#include "proxy_test_support.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {
struct ManualSetting
{
    ManualProxyType type;
    QString host;
    int port;
    QString user; // null: authentication off
    QString password;
};
using ManualSettings = QList<ManualSetting>;

const QString kDefaultNoProxy = QStringLiteral("no_proxy=localhost,127.0.0.0/8,::1");
const QString kMode = QStringLiteral("mode");
} // namespace

Q_DECLARE_METATYPE(ManualProxyType)
Q_DECLARE_METATYPE(ManualSettings)

class SystemProxyMonitorTest : public QObject
{
    Q_OBJECT

public:
    // Read once per process by GLib, so it must be set before any settings object.
    static void initMain() { qputenv("GSETTINGS_SCHEMA_DIR", PROXY_RELAXED_SCHEMA_DIR); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void modeSwitch_data();
    void modeSwitch();
    void unrecognisedModeFreezesEnvironment();
    void invalidConfigurationRemovesVariables_data();
    void invalidConfigurationRemovesVariables();
    void inheritedEnvironment_data();
    void inheritedEnvironment();
    void emissions_data();
    void emissions();
    void followsAnotherProcess();

    void hostsAndBypassList_data();
    void hostsAndBypassList();
    void autoconfigUrlBounded_data();
    void autoconfigUrlBounded();

    void usesSystemConfiguration();
    void resetApplicationManualProxy_data();
    void resetApplicationManualProxy();

private:
    void configure(const ManualSettings &settings);
    SystemProxyMonitor *startMonitor();

    ProxySettingsStore *m_store = nullptr;
    std::unique_ptr<QObject> m_monitorParent;
};

void SystemProxyMonitorTest::initTestCase()
{
    qRegisterMetaType<ManualProxyType>();
    m_store = new ProxySettingsStore(this);
}

void SystemProxyMonitorTest::init()
{
    m_store->resetAll();
    settleSettings();
    clearProxyEnvironment();
}

void SystemProxyMonitorTest::cleanup()
{
    m_monitorParent.reset();
    clearProxyEnvironment();
}

void SystemProxyMonitorTest::configure(const ManualSettings &settings)
{
    for (const ManualSetting &setting : settings)
        m_store->setManualProxy(setting.type, setting.host, setting.port, setting.user, setting.password);
}

SystemProxyMonitor *SystemProxyMonitorTest::startMonitor()
{
    settleSettings();
    m_monitorParent = std::make_unique<QObject>();
    return new SystemProxyMonitor(m_monitorParent.get());
}

#define COMPARE_ENVIRONMENT(monitor, expected)                                   \
    do {                                                                         \
        QCOMPARE(processProxyVariables(), expected);                             \
        QCOMPARE(snapshotProxyVariables((monitor)->getEnvironment()), expected); \
    } while (false)

void SystemProxyMonitorTest::modeSwitch_data()
{
    QTest::addColumn<ManualSettings>("manual");
    QTest::addColumn<QString>("autoconfigUrl");
    QTest::addColumn<QVariant>("ignoreHosts"); // invalid: the schema's default
    QTest::addColumn<QString>("fromMode");
    QTest::addColumn<QString>("toMode");
    QTest::addColumn<int>("emissions");
    QTest::addColumn<QStringList>("expected");

    const QString wpad = QStringLiteral("http://wpad.example/wpad.dat");
    const ManualSetting http{HTTP, "proxy.example", 3128, {}, {}};
    const ManualSetting https{HTTPS, "secure.example", 3129, {}, {}};
    const ManualSetting ftp{FTP, "ftp.example", 2121, {}, {}};
    const ManualSetting socks{SOCKS, "socks.example", 1080, {}, {}};
    const QVariant defaultHosts;

    QTest::newRow("none") << ManualSettings{http, socks} << wpad << defaultHosts << "auto"
                          << "none" << 1 << QStringList();
    QTest::newRow("auto, empty URL") << ManualSettings{http} << "" << defaultHosts << "none"
                                     << "auto" << 1 << QStringList{"auto_proxy="};
    QTest::newRow("auto") << ManualSettings{http} << wpad << defaultHosts << "manual"
                          << "auto" << 1 << QStringList{"auto_proxy=" + wpad};
    QTest::newRow("manual, nothing configured") << ManualSettings{} << wpad << defaultHosts << "none"
                                                << "manual" << 5 << QStringList{kDefaultNoProxy};
    QTest::newRow("manual, SOCKS only") << ManualSettings{socks} << wpad << defaultHosts << "auto"
                                        << "manual" << 5
                                        << QStringList{"SOCKS_SERVER=socks5://socks.example:1080",
                                                       "all_proxy=socks5://socks.example:1080", kDefaultNoProxy};
    QTest::newRow("manual, every protocol")
        << ManualSettings{http, https, ftp, socks} << "" << QVariant(QStringList{"localhost", ".corp.example"})
        << "none"
        << "manual" << 5
        << QStringList{"http_proxy=http://proxy.example:3128",  "https_proxy=http://secure.example:3129",
                       "ftp_proxy=http://ftp.example:2121",     "SOCKS_SERVER=socks5://socks.example:1080",
                       "all_proxy=socks5://socks.example:1080", "no_proxy=localhost,.corp.example"};
    QTest::newRow("manual, empty bypass list")
        << ManualSettings{http} << "" << QVariant(QStringList{}) << "none"
        << "manual" << 5 << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy="};
    QTest::newRow("manual, authentication")
        << ManualSettings{{HTTPS, "secure.example", 3129, "alice", "s3cret"}} << "" << defaultHosts << "none"
        << "manual" << 5 << QStringList{"https_proxy=http://alice:s3cret@secure.example:3129", kDefaultNoProxy};
    QTest::newRow("manual, reserved characters in credentials")
        << ManualSettings{{SOCKS, "socks.example", 1080, "me@corp", "p@ss:w/rd#1"}} << "" << defaultHosts << "none"
        << "manual" << 5
        << QStringList{"SOCKS_SERVER=socks5://me%40corp:p%40ss%3Aw%2Frd%231@socks.example:1080",
                       "all_proxy=socks5://me%40corp:p%40ss%3Aw%2Frd%231@socks.example:1080", kDefaultNoProxy};
    QTest::newRow("manual, incomplete credentials")
        << ManualSettings{{HTTP, "proxy.example", 3128, "alice", ""}} << "" << defaultHosts << "none"
        << "manual" << 5 << QStringList{kDefaultNoProxy};
    QTest::newRow("manual, port beyond 65535")
        << ManualSettings{{HTTP, "proxy.example", 65537, {}, {}}} << "" << defaultHosts << "none"
        << "manual" << 5 << QStringList{kDefaultNoProxy};
}

// A switch at run time and a start in the new mode give the same environment.
void SystemProxyMonitorTest::modeSwitch()
{
    QFETCH(ManualSettings, manual);
    QFETCH(QString, autoconfigUrl);
    QFETCH(QVariant, ignoreHosts);
    QFETCH(QString, fromMode);
    QFETCH(QString, toMode);
    QFETCH(int, emissions);
    QFETCH(QStringList, expected);

    configure(manual);
    m_store->setMain(QStringLiteral("autoconfigUrl"), autoconfigUrl);
    if (ignoreHosts.isValid())
        m_store->setMain(QStringLiteral("ignoreHosts"), ignoreHosts);
    m_store->setMain(kMode, fromMode);
    SystemProxyMonitor *monitor = startMonitor();
    QSignalSpy spy(monitor, &SystemProxyMonitor::sigEnvironmentChanged);

    m_store->setMain(kMode, toMode);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), emissions, kWaitMs);
    settleSettings();
    QCOMPARE(spy.count(), emissions);
    COMPARE_ENVIRONMENT(monitor, expected);

    m_monitorParent.reset();
    clearProxyEnvironment();
    monitor = startMonitor();
    COMPARE_ENVIRONMENT(monitor, expected);
}

void SystemProxyMonitorTest::unrecognisedModeFreezesEnvironment()
{
    configure({{HTTP, "proxy.example", 3128, {}, {}}});
    m_store->setMain(kMode, QStringLiteral("manual"));
    SystemProxyMonitor *monitor = startMonitor();
    const QStringList manual{"http_proxy=http://proxy.example:3128", kDefaultNoProxy};
    COMPARE_ENVIRONMENT(monitor, manual);
    QSignalSpy spy(monitor, &SystemProxyMonitor::sigEnvironmentChanged);

    m_store->setMain(kMode, QStringLiteral("pac+manual"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
    COMPARE_ENVIRONMENT(monitor, manual);

    m_store->setManualProxy(HTTP, QStringLiteral("other.example"), 8080);
    m_store->setManualProxy(SOCKS, QStringLiteral("socks.example"), 1080);
    settleSettings();
    QCOMPARE(spy.count(), 1);
    COMPARE_ENVIRONMENT(monitor, manual);

    m_store->setMain(kMode, QStringLiteral("manual"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 6, kWaitMs);
    COMPARE_ENVIRONMENT(monitor,
                        (QStringList{"http_proxy=http://other.example:8080", "SOCKS_SERVER=socks5://socks.example:1080",
                                     "all_proxy=socks5://socks.example:1080", kDefaultNoProxy}));
}

void SystemProxyMonitorTest::invalidConfigurationRemovesVariables_data()
{
    QTest::addColumn<ManualProxyType>("type");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("removed");

    QTest::newRow("http host cleared") << HTTP << "host" << QVariant("") << QStringList{"http_proxy"};
    QTest::newRow("https port cleared") << HTTPS << "port" << QVariant(0) << QStringList{"https_proxy"};
    QTest::newRow("ftp port out of range") << FTP << "port" << QVariant(70000) << QStringList{"ftp_proxy"};
    QTest::newRow("socks authentication without credentials")
        << SOCKS << "useAuthentication" << QVariant(true) << QStringList{"SOCKS_SERVER", "all_proxy"};
}

void SystemProxyMonitorTest::invalidConfigurationRemovesVariables()
{
    QFETCH(ManualProxyType, type);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QStringList, removed);

    configure({{HTTP, "proxy.example", 3128, {}, {}},
               {HTTPS, "secure.example", 3129, {}, {}},
               {FTP, "ftp.example", 2121, {}, {}},
               {SOCKS, "socks.example", 1080, {}, {}}});
    m_store->setMain(kMode, QStringLiteral("manual"));
    SystemProxyMonitor *monitor = startMonitor();
    QStringList expected = processProxyVariables();
    QCOMPARE(expected.size(), 6);
    QSignalSpy spy(monitor, &SystemProxyMonitor::sigEnvironmentChanged);

    m_store->setProtocol(type, key, value);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
    for (const QString &name : removed) {
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&name](const QString &variable) { return variable.startsWith(name + '='); }),
                       expected.end());
    }
    QCOMPARE(expected.size(), 6 - removed.size());
    COMPARE_ENVIRONMENT(monitor, expected);
}

void SystemProxyMonitorTest::inheritedEnvironment_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << "none" << QStringList();
    QTest::newRow("auto") << "auto" << QStringList{"auto_proxy=http://wpad.example/wpad.dat"};
    QTest::newRow("manual") << "manual" << QStringList{"http_proxy=http://proxy.example:3128", kDefaultNoProxy};
    QTest::newRow("unrecognised") << "direct"
                                  << QStringList{"http_proxy=inherited", "https_proxy=inherited", "ftp_proxy=inherited",
                                                 "SOCKS_SERVER=inherited", "all_proxy=inherited"};
}

void SystemProxyMonitorTest::inheritedEnvironment()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);

    for (const char *name : kProxyVariables)
        qputenv(name, "inherited");
    configure({{HTTP, "proxy.example", 3128, {}, {}}});
    m_store->setMain(QStringLiteral("autoconfigUrl"), QStringLiteral("http://wpad.example/wpad.dat"));
    m_store->setMain(kMode, mode);
    const SystemProxyMonitor *monitor = startMonitor();
    COMPARE_ENVIRONMENT(monitor, expected);
}

void SystemProxyMonitorTest::emissions_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("schema"); // a ManualProxyType, or -1 for the main schema
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("emissions");

    QTest::newRow("protocol change, mode none") << "none" << int(HTTP) << "host" << QVariant("other.example") << 0;
    QTest::newRow("protocol change, mode auto") << "auto" << int(SOCKS) << "port" << QVariant(1081) << 0;
    QTest::newRow("protocol change, mode manual") << "manual" << int(HTTP) << "host" << QVariant("other.example") << 1;
    QTest::newRow("protocol edit without effect")
        << "manual" << int(HTTP) << "authenticationUser" << QVariant("bob") << 0;
    QTest::newRow("bypass list, mode none") << "none" << -1 << "ignoreHosts" << QVariant(QStringList{"a"}) << 1;
    QTest::newRow("URL, mode manual") << "manual" << -1 << "autoconfigUrl" << QVariant("http://x.example/") << 1;
}

void SystemProxyMonitorTest::emissions()
{
    QFETCH(QString, mode);
    QFETCH(int, schema);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(int, emissions);

    configure({{HTTP, "proxy.example", 3128, {}, {}}, {SOCKS, "socks.example", 1080, {}, {}}});
    m_store->setMain(kMode, mode);
    const SystemProxyMonitor *monitor = startMonitor();
    QSignalSpy spy(monitor, &SystemProxyMonitor::sigEnvironmentChanged);

    if (schema < 0)
        m_store->setMain(key, value);
    else
        m_store->setProtocol(ManualProxyType(schema), key, value);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), emissions, kWaitMs);
    settleSettings();
    QCOMPARE(spy.count(), emissions);
}

void SystemProxyMonitorTest::followsAnotherProcess()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    QVERIFY2(!gsettings.isEmpty(), "gsettings (libglib2.0-bin) is not installed");
    const SystemProxyMonitor *monitor = startMonitor();

    const QList<QStringList> commands{{"com.orvane.wrap.gnome.system.proxy.https", "host", "secure.example"},
                                      {"com.orvane.wrap.gnome.system.proxy.https", "port", "3129"},
                                      {"com.orvane.wrap.gnome.system.proxy", "ignore-hosts", "['localhost']"},
                                      {"com.orvane.wrap.gnome.system.proxy", "mode", "manual"}};
    for (const QStringList &arguments : commands) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(gsettings, QStringList{"set"} + arguments);
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    QTRY_COMPARE_WITH_TIMEOUT(processProxyVariables(),
                              (QStringList{"https_proxy=http://secure.example:3129", "no_proxy=localhost"}), kWaitMs);
    QCOMPARE(snapshotProxyVariables(monitor->getEnvironment()), processProxyVariables());
}

void SystemProxyMonitorTest::hostsAndBypassList_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("ignoreHosts");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("warnings");

    const QStringList hosts{"localhost"};
    const QString noProxy = QStringLiteral("no_proxy=localhost");
    const QString hostWarning = QStringLiteral(
        "Leaving the https proxy unset: its host is not a valid host name or address");
    const QString bypassWarning = QStringLiteral(
        "Leaving 1 proxy bypass entries out of no_proxy: they hold control characters or are too long");

    QTest::newRow("name") << "secure.example" << hosts
                          << QStringList{"https_proxy=http://alice:s3cret@secure.example:3129", noProxy}
                          << QStringList();
    QTest::newRow("IPv6 zone") << "fe80::1%eth0" << hosts
                               << QStringList{"https_proxy=http://alice:s3cret@[fe80::1%25eth0]:3129", noProxy}
                               << QStringList();
    QTest::newRow("IPv6 already bracketed")
        << "[2001:db8::7]" << hosts << QStringList{"https_proxy=http://alice:s3cret@[2001:db8::7]:3129", noProxy}
        << QStringList();
    QTest::newRow("URL as host") << "http://already.example" << hosts << QStringList{noProxy}
                                 << QStringList{hostWarning};
    QTest::newRow("newline in host") << "secure.example\nX-Injected: 1" << hosts << QStringList{noProxy}
                                     << QStringList{hostWarning};
    QTest::newRow("space in host") << "secure example" << hosts << QStringList{noProxy} << QStringList{hostWarning};
    QTest::newRow("host over 253 characters")
        << QString(254, QLatin1Char('a')) << hosts << QStringList{noProxy} << QStringList{hostWarning};
    QTest::newRow("control character in bypass entry")
        << "secure.example" << QStringList{"a.example", "b.example\x1b[2J", "c.example"}
        << QStringList{"https_proxy=http://alice:s3cret@secure.example:3129", "no_proxy=a.example,c.example"}
        << QStringList{bypassWarning};
}

// The user's text reaches the environment only as a host or a bypass entry;
// anything else leaves its variable out, with one warning that shows neither
// the host nor the credentials.
void SystemProxyMonitorTest::hostsAndBypassList()
{
    QFETCH(QString, host);
    QFETCH(QStringList, ignoreHosts);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, warnings);

    m_store->setManualProxy(HTTPS, host, 3129, QStringLiteral("alice"), QStringLiteral("s3cret"));
    m_store->setMain(QStringLiteral("ignoreHosts"), ignoreHosts);
    SystemProxyMonitor *monitor = startMonitor();
    QSignalSpy spy(monitor, &SystemProxyMonitor::sigEnvironmentChanged);

    {
        const WarningCapture capture;
        m_store->setMain(kMode, QStringLiteral("manual"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 5, kWaitMs);
        QCOMPARE(capture.warnings(), warnings);
    }
    COMPARE_ENVIRONMENT(monitor, expected);

    // The same at a start in that mode.
    m_monitorParent.reset();
    clearProxyEnvironment();
    {
        const WarningCapture capture;
        monitor = startMonitor();
        COMPARE_ENVIRONMENT(monitor, expected);
        QCOMPARE(capture.warnings(), warnings);
    }

    // A refused value is warned about once: not again at a switch of mode,
    // nor when another key of its protocol changes.
    const WarningCapture capture;
    m_store->setMain(kMode, QStringLiteral("none"));
    m_store->setMain(kMode, QStringLiteral("manual"));
    m_store->setManualProxy(HTTPS, host, 3130, QStringLiteral("alice"), QStringLiteral("s3cret"));
    m_store->setMain(QStringLiteral("ignoreHosts"), QStringList{QStringLiteral("barrier.example")});
    QTRY_VERIFY_WITH_TIMEOUT(processProxyVariables().contains(QStringLiteral("no_proxy=barrier.example")), kWaitMs);
    QCOMPARE(capture.warnings(), QStringList());
}

void SystemProxyMonitorTest::autoconfigUrlBounded_data()
{
    QTest::addColumn<QString>("autoconfigUrl");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("warnings");

    QTest::newRow("URL") << "http://wpad.example/wpad.dat" << QStringList{"auto_proxy=http://wpad.example/wpad.dat"}
                         << 0;
    QTest::newRow("newline") << "http://wpad.example/\nX-Injected: 1" << QStringList() << 1;
    QTest::newRow("200 KiB") << QString(200 * 1024, QLatin1Char('u')) << QStringList() << 1;
    // The environment carries them; the log handler escapes them in its lines.
    const QString bidi = QString::fromUtf8("http://wpad.example/\u202egnp.\u2066x\u2069.pac");
    QTest::newRow("bidirectional controls") << bidi << QStringList{QStringLiteral("auto_proxy=") + bidi} << 0;
}

void SystemProxyMonitorTest::autoconfigUrlBounded()
{
    QFETCH(QString, autoconfigUrl);
    QFETCH(QStringList, expected);
    QFETCH(int, warnings);

    m_store->setMain(QStringLiteral("autoconfigUrl"), autoconfigUrl);
    const SystemProxyMonitor *monitor = startMonitor();
    QSignalSpy spy(monitor, &SystemProxyMonitor::sigEnvironmentChanged);
    {
        const WarningCapture capture;
        m_store->setMain(kMode, QStringLiteral("auto"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        COMPARE_ENVIRONMENT(monitor, expected);
        QCOMPARE(capture.warnings().size(), warnings);
    }

    // A start in that mode reads the URL for "mode" and for its own key: one
    // warning per refused value all the same.
    m_monitorParent.reset();
    clearProxyEnvironment();
    const WarningCapture atStart;
    monitor = startMonitor();
    COMPARE_ENVIRONMENT(monitor, expected);
    QCOMPARE(atStart.warnings().size(), warnings);
}

// The process's own network stack follows the platform's proxy settings from
// the monitor's start, whatever application proxy was set before.
void SystemProxyMonitorTest::usesSystemConfiguration()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("before.example"), 1));
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    configure({{HTTPS, "secure.example", 3129, {}, {}}});
    m_store->setMain(kMode, QStringLiteral("manual"));
    startMonitor();
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString());
}

void SystemProxyMonitorTest::resetApplicationManualProxy_data()
{
    QTest::addColumn<ManualSettings>("manual");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const ManualSetting http{HTTP, "proxy.example", 3128, {}, {}};
    const ManualSetting https{HTTPS, "secure.example", 3129, "alice", "s3cret"};
    const ManualSetting ftp{FTP, "ftp.example", 2121, {}, {}};
    const ManualSetting socks{SOCKS, "socks.example", 1080, "bob", "pw"};
    const int httpProxy = QNetworkProxy::HttpProxy;
    // The default proxy, once the application's, reads back as no proxy.
    const int none = QNetworkProxy::NoProxy;

    QTest::newRow("HTTPS first") << ManualSettings{http, https, ftp, socks} << "manual" << httpProxy << "secure.example"
                                 << 3129 << "alice"
                                 << "s3cret";
    QTest::newRow("then HTTP") << ManualSettings{http, ftp, socks} << "manual" << httpProxy << "proxy.example" << 3128
                               << ""
                               << "";
    QTest::newRow("then SOCKS") << ManualSettings{ftp, socks} << "manual" << int(QNetworkProxy::Socks5Proxy)
                                << "socks.example" << 1080 << "bob"
                                << "pw";
    QTest::newRow("never FTP") << ManualSettings{ftp} << "manual" << none << "" << 0 << ""
                               << "";
    QTest::newRow("HTTPS with incomplete credentials")
        << ManualSettings{{HTTPS, "secure.example", 3129, "alice", ""}, http} << "manual" << httpProxy
        << "proxy.example" << 3128 << ""
        << "";
    QTest::newRow("HTTPS with an invalid host") << ManualSettings{{HTTPS, "secure.example\nX: 1", 3129, {}, {}}, http}
                                                << "manual" << httpProxy << "proxy.example" << 3128 << ""
                                                << "";
    QTest::newRow("nothing") << ManualSettings{} << "manual" << none << "" << 0 << ""
                             << "";
    QTest::newRow("mode not consulted") << ManualSettings{http} << "none" << httpProxy << "proxy.example" << 3128 << ""
                                        << "";
}

void SystemProxyMonitorTest::resetApplicationManualProxy()
{
    QFETCH(ManualSettings, manual);
    QFETCH(QString, mode);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    configure(manual);
    m_store->setMain(kMode, mode);
    SystemProxyMonitor *monitor = startMonitor();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("before.example"), 1));

    monitor->resetApplicationManualProxy();
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    QCOMPARE(int(proxy.type()), type);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);
}

QTEST_GUILESS_MAIN(SystemProxyMonitorTest)
#include "test_system_proxy_monitor.moc"
