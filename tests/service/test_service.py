# SPDX-FileCopyrightText: 2026 Orvane
# SPDX-License-Identifier: GPL-3.0-or-later

'''The session service seen from its peers: proxy reports to the system
daemon, the login name from its sources, a system daemon that is absent or
restarts, the Wayland and edition switches, and heap trimming per event.'''
import json
import os
import pwd
import shutil
import time
import unittest

import dbus

from orvane_testlib import (DaemonTestCase, FaultPeer, NO_PROXY_TEXT, SANITIZED, UnknownUser, needs, SYSTEM_DAEMON_IFACE,
                            LOCK_IFACE, TMPDIR, rss_kib, unique_name_of, wait_until)

ME = pwd.getpwuid(os.getuid()).pw_name


def padded(fields, size):
    '''The JSON object of fields with a "Pad" member that makes its text size bytes long.'''
    text = json.dumps(dict(fields, Pad=''))
    return text.replace('"Pad": ""', '"Pad": "%s"' % ('x' * (size - len(text))))
PROXY = 'com.orvane.wrap.gnome.system.proxy'


def upgrade_info(package, name, wayland=None):
    info = {'package_name': package, 'name': name}
    if wayland is not None:
        info['supportWayland'] = wayland
    return json.dumps(info)


class ProxyReportTest(DaemonTestCase):
    def setUp(self):
        super().setUp()
        self.system_daemon = self.start_system_daemon()
        self.lock = self.start_lock_service()
        self.daemon = self.start_daemon()
        self.system_daemon.wait_calls('SetSystemProxy', 1)

    def reports(self):
        return self.system_daemon.calls('SetSystemProxy')

    def test_start_sends_one_empty_report(self):
        self.settle()
        self.assertEqual(self.reports(), [[ME, NO_PROXY_TEXT]])
        self.assertEqual(self.lock.calls('CurrentUser'), [], 'the C library knew the user')

    def test_one_report_per_distinct_environment(self):
        # Changes outside "manual" leave the seven variables as they were.
        self.gsettings('set', PROXY + '.http', 'host', 'proxy.example')
        self.gsettings('set', PROXY + '.http', 'port', '3128')
        self.gsettings('set', PROXY, 'autoconfig-url', 'http://wpad.example/wpad.dat')
        self.settle()
        self.assertEqual(len(self.reports()), 1)

        self.gsettings('set', PROXY, 'mode', 'manual')
        final = wait_until(lambda: [r for r in self.reports() if '"http_proxy":"http://proxy.example:3128"' in r[1]
                                    and '"no_proxy":"localhost,127.0.0.0/8,::1"' in r[1]],
                           message='manual report')
        self.settle()
        texts = [r[1] for r in self.reports()]
        self.assertEqual([r[0] for r in self.reports()], [ME] * len(texts))
        for before, after in zip(texts, texts[1:]):
            self.assertNotEqual(before, after, 'a report repeated an unchanged environment')
        self.assertEqual(texts[-1], final[-1][1])
        self.assertEqual(json.loads(texts[-1]), {
            'SOCKS_SERVER': '', 'all_proxy': '', 'auto_proxy': '', 'ftp_proxy': '',
            'http_proxy': 'http://proxy.example:3128', 'https_proxy': '',
            'no_proxy': 'localhost,127.0.0.0/8,::1'})

        count = len(texts)
        self.gsettings('set', PROXY + '.http', 'port', '8080')
        wait_until(lambda: len(self.reports()) == count + 1, message='report of the new port')
        self.assertIn('"http_proxy":"http://proxy.example:8080"', self.reports()[-1][1])
        # Writing the value it already has changes nothing.
        self.gsettings('set', PROXY + '.http', 'port', '8080')
        self.gsettings('set', PROXY, 'mode', 'manual')
        self.settle()
        self.assertEqual(len(self.reports()), count + 1)

    def test_password_reaches_daemon_but_not_log(self):
        for key, value in (('host', 'proxy.example'), ('port', '3128'), ('authentication-user', 'alice'),
                           ('authentication-password', 's3cret'), ('use-authentication', 'true')):
            self.gsettings('set', PROXY + '.https', key, value)
        self.gsettings('set', PROXY, 'mode', 'manual')
        report = wait_until(lambda: [r for r in self.reports() if 'https://' in r[1] or 'alice' in r[1]],
                            message='authenticated report')[-1][1]
        self.assertEqual(json.loads(report)['https_proxy'], 'http://alice:s3cret@proxy.example:3128')
        self.daemon.wait_log(r'System Proxy: .*"https_proxy":"http://\*\*\*@proxy\.example:3128"')
        self.assertNotIn('s3cret', self.daemon.text())
        self.assertNotIn('alice', self.daemon.text())

    def test_proxy_user_change_reaches_daemon_but_not_log(self):
        # The user name edited while authentication is on: one new report
        # with the new name and the same password.
        for key, value in (('host', 'proxy.example'), ('port', '3128'), ('authentication-user', 'alice'),
                           ('authentication-password', 's3cret'), ('use-authentication', 'true')):
            self.gsettings('set', PROXY + '.http', key, value)
        self.gsettings('set', PROXY, 'mode', 'manual')
        wait_until(lambda: [r for r in self.reports() if 'alice' in r[1]], message='report with the first user')
        self.settle()
        count = len(self.reports())
        self.gsettings('set', PROXY + '.http', 'authentication-user', 'bob')
        wait_until(lambda: len(self.reports()) == count + 1, message='report with the new user')
        self.settle()
        self.assertEqual(len(self.reports()), count + 1)
        report = json.loads(self.reports()[-1][1])
        self.assertEqual(report['http_proxy'], 'http://bob:s3cret@proxy.example:3128')
        self.assertEqual(self.reports()[-1][0], ME)
        with_user = len([r for r in self.reports() if '@proxy.example' in r[1]])
        self.daemon.wait_log(r'System Proxy: .*"http_proxy":"http://\*\*\*@proxy\.example:3128"', count=with_user)
        for secret in ('s3cret', 'alice', 'bob'):
            self.assertNotIn(secret, self.daemon.text())

    def test_user_changed_resends_for_this_user_only(self):
        self.lock.emit(LOCK_IFACE, 'UserChanged', 's', ['somebody-else'])
        self.lock.emit(LOCK_IFACE, 'UserChanged', 's', [ME.upper()])
        # The signal's signature is part of its contract.
        self.lock.emit(LOCK_IFACE, 'UserChanged', 'ss', [ME, 'extra'])
        self.lock.emit(LOCK_IFACE, 'UserChanged', 'as', [[ME]])
        self.settle()
        self.assertEqual(len(self.reports()), 1)
        self.lock.emit(LOCK_IFACE, 'UserChanged', 's', [ME])
        self.system_daemon.wait_calls('SetSystemProxy', 2)
        self.settle()
        self.assertEqual(self.reports(), [[ME, NO_PROXY_TEXT], [ME, NO_PROXY_TEXT]])


class AbsentSystemDaemonTest(DaemonTestCase):
    def test_late_and_restarted_system_daemon_get_the_report(self):
        daemon = self.start_daemon(env=self.daemon_env(NUVIX_OS_RELEASE=self.edition_env(3)))
        notifications = self.start_notification_server()
        self.gsettings('set', PROXY, 'mode', 'auto')
        self.gsettings('set', PROXY, 'autoconfig-url', 'http://wpad.example/wpad.dat')
        self.settle()

        system_daemon = self.start_system_daemon()
        calls = system_daemon.wait_calls('SetSystemProxy', 1)
        self.assertEqual(json.loads(calls[0][1])['auto_proxy'], 'http://wpad.example/wpad.dat')

        # Its signals reach the service although it was absent at start.
        system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigSystemNotificationSent', 's',
                           [json.dumps({'opt': 1, 'appName': 'Foo', 'packageName': 'foo', 'logname': ME})])
        self.assertEqual(notifications.wait_calls('Notify', 1)[0][3], '"Foo" installed successfully')
        system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigLocalAppsUpgradeNotify', 'as', [[upgrade_info('a', 'A')]])
        system_daemon.wait_calls('SetConfigByNodeName', 1)

        # Later reports arrive as usual.
        self.gsettings('set', PROXY, 'mode', 'none')
        wait_until(lambda: system_daemon.calls('SetSystemProxy')[-1][1] == NO_PROXY_TEXT, message='report')
        self.settle()
        self.assertEqual(len(system_daemon.calls('SetSystemProxy')), 2)

        # A restarted system daemon gets the current report again, once.
        self.stop_fake(system_daemon)
        restarted = self.start_system_daemon()
        restarted.wait_calls('SetSystemProxy', 1)
        self.settle()
        self.assertEqual(restarted.calls('SetSystemProxy'), [[ME, NO_PROXY_TEXT]])
        self.assertEqual(daemon.stop(), 0)


class SwitchesTest(DaemonTestCase):
    '''Wayland and edition switches, seen through the notices they allow.'''

    def upgrade_body(self, env):
        system_daemon = self.start_system_daemon()
        notifications = self.start_notification_server()
        daemon = self.start_daemon(env=env)
        system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigLocalAppsUpgradeNotify', 'as',
                           [[upgrade_info('a', 'A', 1), upgrade_info('b', 'B')]])
        body = notifications.wait_calls('Notify', 1)[0][4]
        daemon.stop()
        self.stop_fake(notifications)
        self.stop_fake(system_daemon)
        return body

    def test_wayland_switch(self):
        cases = [
            ('wayland session type', {'XDG_SESSION_TYPE': 'wayland', 'WAYLAND_DISPLAY': None}, True),
            ('display names wayland in capitals', {'XDG_SESSION_TYPE': 'x11', 'WAYLAND_DISPLAY': 'WAYLAND-0'}, True),
            ('capitalised session type only', {'XDG_SESSION_TYPE': 'Wayland', 'WAYLAND_DISPLAY': None}, False),
            ('neither', {'XDG_SESSION_TYPE': 'x11', 'WAYLAND_DISPLAY': None}, False),
        ]
        for name, env, wayland in cases:
            with self.subTest(name):
                body = self.upgrade_body(self.daemon_env(**env))
                self.assertEqual(body, '1 app: A' if wayland else '2 apps: A, B')

    def test_edition_switch(self):
        cases = [('edition 3', '3', True), ('edition 2', '2', False), ('quoted 3', '"3"', True),
                 ('not a number', 'three', False), ('missing file', None, False)]
        for name, value, shown in cases:
            with self.subTest(name):
                path = os.path.join(TMPDIR, 'os-release-case')
                if value is None:
                    path += '-missing'
                else:
                    with open(path, 'w') as f:
                        f.write('ID=orvane\nNUVIX_EDITION_TYPE=%s\n' % value)
                system_daemon = self.start_system_daemon()
                notifications = self.start_notification_server()
                daemon = self.start_daemon(env=self.daemon_env(NUVIX_OS_RELEASE=path))
                system_daemon.wait_calls('SetSystemProxy', 1)
                for opt in (3, 7):
                    system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigSystemNotificationSent', 's',
                                       [json.dumps({'opt': opt, 'appName': 'Foo', 'logname': ME})])
                # The upgrade notice does not depend on the edition: it is the
                # positive control that the daemon handled the signals above.
                system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigLocalAppsUpgradeNotify', 'as', [[upgrade_info('a', 'A')]])
                wait_until(lambda: any(c[3] == 'App Updates are available' for c in notifications.calls('Notify')),
                           message='upgrade notice')
                summaries = [c[3] for c in notifications.calls('Notify') if c[3] != 'App Updates are available']
                self.assertEqual(summaries, ['"Foo" updated successfully', '"Foo" new version available'] if shown else [])
                daemon.stop()
                self.stop_fake(notifications)
                self.stop_fake(system_daemon)


class HeapTrimTest(DaemonTestCase):
    # The daemon trims shortly after the events queued at that moment are
    # handled; a quiet spell longer than this shows every trim that is due.
    TRIM_WINDOW = 0.5

    def test_trim_after_each_handled_event_and_once_per_burst(self):
        log = os.path.join(TMPDIR, 'trims')
        system_daemon = self.start_system_daemon()
        lock = self.start_lock_service()
        notifications = self.start_notification_server()
        daemon = self.start_daemon(env=self.daemon_env(
            LD_PRELOAD=os.environ['ORVANE_TRIM_COUNTER'], ORVANE_TRIM_LOG=log, NUVIX_OS_RELEASE=self.edition_env(3)))
        system_daemon.wait_calls('SetSystemProxy', 1)

        def trims():
            self.settle()
            return open(log).read().count('trim\n') if os.path.exists(log) else 0

        def quiet_trims():
            self.settle()
            time.sleep(self.TRIM_WINDOW)
            return trims()

        # At start: the first proxy report and the initial ignore list, handled
        # back to back, share one trim.
        self.assertEqual(quiet_trims(), 1)
        notice = '{"opt": 1, "logname": "%s"}' % ME
        steps = [
            ('user changed, other user', lambda: lock.emit(LOCK_IFACE, 'UserChanged', 's', ['nobody-here']), 0),
            ('user changed, this user', lambda: lock.emit(LOCK_IFACE, 'UserChanged', 's', [ME]), 1),
            ('empty upgrade list', lambda: system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigLocalAppsUpgradeNotify', 'as', [dbus.Array([], signature='s')]), 0),
            ('upgrade list', lambda: system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigLocalAppsUpgradeNotify', 'as',
                                                        [[upgrade_info('a', 'A')]]), 1),
            ('system notice', lambda: system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigSystemNotificationSent', 's', [notice]), 1),
            ('app-store setting', lambda: self.gsettings('set', 'com.orvane.kesh.app-store', 'apps-ignore-updates', "['x']"), 1),
            ('proxy setting', lambda: self.gsettings('set', PROXY, 'autoconfig-url', 'http://x/'), 1),
        ]
        expected = quiet_trims()
        for name, action, added in steps:
            with self.subTest(name):
                action()
                expected += added
                if added:
                    wait_until(lambda: trims() >= expected, message='trim after ' + name)
                self.assertEqual(quiet_trims(), expected)

        # A burst of notices handled back to back: trimmed at its end, not
        # once per notice.
        shown = len(notifications.calls('Notify'))
        burst = 200
        for _ in range(burst):
            system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigSystemNotificationSent', 's', [notice])
        notifications.wait_calls('Notify', shown + burst, timeout=30)
        added = quiet_trims() - expected
        self.assertGreaterEqual(added, 1)
        self.assertLess(added, burst // 2)
        daemon.stop()


    def test_memory_of_dropped_traffic_given_back(self):
        # Signals sent to the daemon's own connection by anyone (the system
        # bus lets any user send unicast signals) are dropped in the bus
        # library and reach no slot; the memory they took still goes back.
        log = os.path.join(TMPDIR, 'trims-dropped')
        system_daemon = self.start_system_daemon()
        daemon = self.start_daemon(env=self.daemon_env(
            LD_PRELOAD=os.environ['ORVANE_TRIM_COUNTER'], ORVANE_TRIM_LOG=log, NUVIX_OS_RELEASE=self.edition_env(3)))
        system_daemon.wait_calls('SetSystemProxy', 1)
        address = unique_name_of(self.system_bus, daemon.pid)
        self.assertIsNotNone(address)
        stranger = FaultPeer(True, log_name='stranger')
        self._fakes.append(stranger)
        payload = 'x' * (8 << 20)

        def send(count):
            for _ in range(count):
                stranger.emit('/appstore', SYSTEM_DAEMON_IFACE, 'sigSystemNotificationSent', 's', payload,
                              destination=address)
            # Answered once everything sent before it was read.
            self.system_bus.call_blocking(address, '/', 'org.freedesktop.DBus.Peer', 'Ping', '', [], timeout=120)
            time.sleep(self.TRIM_WINDOW)

        def trims():
            with open(log) as f:
                return f.read().count('trim\n')
        # A first one: what the bus library keeps for good is not given back.
        send(1)
        before = rss_kib(daemon.pid)
        trimmed = trims()
        send(20)
        self.assertGreater(trims(), trimmed, 'no trim after the dropped traffic')
        if SANITIZED:
            return  # the sanitizer's allocator keeps what is freed in quarantine
        settled = []

        def given_back():
            settled.append(rss_kib(daemon.pid))
            return settled[-1] - before <= 4096
        try:
            wait_until(given_back, 10, 'memory given back')
        finally:
            print('Rss after 20 dropped signals of 8 MiB: %d KiB, before them: %d KiB' % (settled[-1], before))
        daemon.stop()


@needs('root', 'unshare')
class LoginNameTest(UnknownUser, DaemonTestCase):
    """The login name when the C library does not know the process's user."""
    USER = 'orvtest54322'
    UID = 54322

    def run_unknown_user(self, answer=None, **lock_parameters):
        system_daemon = self.start_system_daemon()
        if answer is not None:
            lock_parameters['current_user'] = answer
        lock = self.start_lock_service(**lock_parameters)
        argv, env = self.unknown_user_launch()
        daemon = self.start_daemon(env=env, argv=argv, wait=False)
        # Hang guard: the first report ends the start, which waits for the lock
        # service a short while, never the bus's 25 s.
        report = system_daemon.wait_calls('SetSystemProxy', 1, timeout=15)[0]
        self.settle()
        self.assertEqual(len(lock.calls('CurrentUser')), 1)
        self.assertEqual(daemon.stop(), 0, daemon.text())
        self.stop_fake(system_daemon)
        self.stop_fake(lock)
        return report[0], daemon

    def test_name_from_lock_service(self):
        daemon_user = pwd.getpwuid(1).pw_name
        parse_failed, refused = 'Parse CurrentUser failed:', 'CurrentUser name refused:'
        long_answer = 'x' * 100000
        cases = [
            # name, answer, login name, warning, text quoted in the warning
            ('name', json.dumps({'Name': self.USER, 'Uid': self.UID}), self.USER, None, None),
            ('name with blanks', json.dumps({'Name': '  %s \t' % self.USER}), self.USER, None, None),
            ('blank name, known uid', json.dumps({'Name': '  ', 'Uid': 1}), daemon_user, None, None),
            ('uid only', json.dumps({'Uid': 1}), daemon_user, None, None),
            ('unknown uid', json.dumps({'Uid': 4000000}), '', None, None),
            ('neither key', json.dumps({'Other': 'x'}), '', None, None),
            ('uid is text', json.dumps({'Uid': 'abc'}), '', None, None),
            ('uid negative', json.dumps({'Uid': -1}), '', None, None),
            ('uid fractional', json.dumps({'Uid': 0.5}), '', None, None),
            ('json array', json.dumps([{'Name': self.USER}]), '', parse_failed, json.dumps([{'Name': self.USER}])),
            ('not json', 'Name=%s' % self.USER, '', parse_failed, 'Name=%s' % self.USER),
            # A name no login can have is refused, even with a known uid beside it.
            ('name too long', json.dumps({'Name': 'a' * 256, 'Uid': 1}), '', refused, 'a' * 256),
            ('name with a colon', json.dumps({'Name': 'a:b', 'Uid': 1}), '', refused, 'a:b'),
            ('name with a slash', json.dumps({'Name': '../x'}), '', refused, '../x'),
            ('name with a control character', json.dumps({'Name': 'a\x1bb'}), '', refused, None),
            # A long answer is quoted cut, with a mark.
            ('long text', long_answer, '', parse_failed, 'x' * 300 + '[... cut, 100000 bytes in all]'),
            # An answer is read up to 64 KiB; a longer one, JSON or not, is
            # refused unread.
            ('answer at its bound', padded({'Name': self.USER}, 65536), self.USER, None, None),
            ('answer past its bound', padded({'Name': self.USER}, 65537), '', parse_failed, None),
        ]
        for name, answer, expected, warning, quoted in cases:
            with self.subTest(name):
                user, daemon = self.run_unknown_user(answer)
                self.assertEqual(user, expected)
                warnings = daemon.lines(r'CurrentUser (name refused|failed):')
                self.assertEqual(len(warnings), 1 if warning else 0, daemon.text()[:3000])
                if warning:
                    self.assertIn('] %s ' % warning, warnings[0])
                    self.assertLess(len(warnings[0]), 1000)
                if quoted:
                    self.assertIn('"%s"' % quoted.replace('"', '\\"'), warnings[0])

    def test_lock_service_error_or_hang_gives_empty_name(self):
        for name, lock_parameters in (('error', {'fail': True}), ('hung', {'hang': True})):
            with self.subTest(name):
                user, daemon = self.run_unknown_user(**lock_parameters)
                self.assertEqual(user, '')
                self.assertEqual(daemon.lines('CurrentUser'), [])


    def test_late_answer_fills_the_name(self):
        # Answered after the start's bounded wait: the start goes on without a
        # name, then takes the late answer and reports again with it. The
        # user's own notices are shown from then on.
        system_daemon = self.start_system_daemon()
        notifications = self.start_notification_server()
        lock = self.start_lock_service(current_user=json.dumps({'Name': self.USER}), delay=3)
        argv, env = self.unknown_user_launch()
        env['NUVIX_OS_RELEASE'] = self.edition_env(3)
        start = time.monotonic()
        daemon = self.start_daemon(env=env, argv=argv, wait=False)
        first = system_daemon.wait_calls('SetSystemProxy', 1, timeout=15)[0]
        try:
            reports = system_daemon.wait_calls('SetSystemProxy', 2, timeout=10)
        except AssertionError:
            reports = system_daemon.calls('SetSystemProxy')
        print('lock service answering after 3 s: reports %s, the last %.2f s after the start'
              % ([r[0] for r in reports], time.monotonic() - start), flush=True)
        self.assertEqual(first, ['', NO_PROXY_TEXT])
        self.assertEqual(reports, [['', NO_PROXY_TEXT], [self.USER, NO_PROXY_TEXT]])
        system_daemon.emit(SYSTEM_DAEMON_IFACE, 'sigSystemNotificationSent', 's',
                           [json.dumps({'opt': 1, 'appName': 'mine', 'logname': self.USER})])
        shown = notifications.wait_calls('Notify', 1)
        self.assertEqual([c[3] for c in shown], ['"mine" installed successfully'])
        self.assertEqual(len(lock.calls('CurrentUser')), 1)
        self.assertEqual(daemon.stop(), 0, daemon.text())


if __name__ == '__main__':
    unittest.main()
