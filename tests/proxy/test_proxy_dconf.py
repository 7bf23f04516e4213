# SPDX-FileCopyrightText: 2026 Orvane
# SPDX-License-Identifier: GPL-3.0-or-later

'''The proxy settings in the store a desktop really uses: dconf, its service
on the test's session bus, written with the dconf tool the way a settings
panel or an administrator writes them, several keys in one change.'''
import json
import os
import shutil
import subprocess
import unittest

from orvane_testlib import DaemonTestCase, NO_PROXY_TEXT, bus, name_has_owner, wait_until

DCONF_NAME = 'ca.desrt.dconf'
PROXY_DIR = '/com/orvane/wrap/gnome/system/proxy/'
EMPTY = json.loads(NO_PROXY_TEXT)

MANUAL_WITH_CREDENTIALS = '''
[/]
mode='manual'
ignore-hosts=['localhost', '.corp.example']

[https]
host='secure.example'
port=3129
use-authentication=true
authentication-user='alice'
authentication-password='s3cret'

[socks]
host='socks.example'
port=1080
'''
MANUAL_ENVIRONMENT = dict(EMPTY, https_proxy='http://alice:s3cret@secure.example:3129',
                          SOCKS_SERVER='socks5://socks.example:1080', all_proxy='socks5://socks.example:1080',
                          no_proxy='localhost,.corp.example')


def dconf_service_path():
    for candidate in ('/usr/libexec/dconf-service', '/usr/lib/dconf/dconf-service'):
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which('dconf-service')


class DconfStoreTest(DaemonTestCase):
    @classmethod
    def setUpClass(cls):
        # The harness gives this test its own XDG_CONFIG_HOME (the database)
        # and XDG_RUNTIME_DIR (the shared memory that flags changes).
        os.environ['GSETTINGS_BACKEND'] = 'dconf'
        cls.service_path = dconf_service_path()
        if not cls.service_path:
            raise AssertionError('dconf-service is not installed (package dconf-service)')

    def setUp(self):
        super().setUp()
        self.dconf_log = open(os.path.join(os.environ['ORVANE_TEST_TMPDIR'], 'dconf-service.log'), 'ab')
        self.service = subprocess.Popen([self.service_path], stdout=self.dconf_log, stderr=subprocess.STDOUT)
        session = bus(False)
        wait_until(lambda: self.service.poll() is not None or name_has_owner(session, DCONF_NAME),
                   message='dconf-service on the session bus')
        self.assertIsNone(self.service.poll(), 'dconf-service ended')
        self.dconf('reset', '-f', '/')

        self.system_daemon = self.start_system_daemon()
        self.start_lock_service()
        self.daemon = self.start_daemon()
        self.system_daemon.wait_calls('SetSystemProxy', 1)

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.service.terminate()
            self.service.wait(10)
            self.dconf_log.close()

    def dconf(self, *args, stdin=None):
        subprocess.run(['dconf'] + list(args), input=stdin, text=True, check=True, capture_output=True)

    def environments(self):
        return [json.loads(call[1]) for call in self.system_daemon.calls('SetSystemProxy')]

    def wait_environment(self, expected, message):
        wait_until(lambda: self.environments()[-1] == expected, message=message)
        self.settle()
        self.assertEqual(self.environments()[-1], expected)

    def test_one_load_switches_to_manual_with_credentials(self):
        self.assertEqual(self.environments(), [EMPTY])
        self.dconf('load', PROXY_DIR, stdin=MANUAL_WITH_CREDENTIALS)
        self.wait_environment(MANUAL_ENVIRONMENT, 'the manual environment')
        environments = self.environments()
        for before, after in zip(environments, environments[1:]):
            self.assertNotEqual(before, after, 'a report repeated an unchanged environment')
        self.assertNotIn('s3cret', self.daemon.text())

    def test_ignore_list_and_off_switch(self):
        self.dconf('load', PROXY_DIR, stdin=MANUAL_WITH_CREDENTIALS)
        self.wait_environment(MANUAL_ENVIRONMENT, 'the manual environment')

        self.dconf('write', PROXY_DIR + 'ignore-hosts', "['intranet.example', '10.0.0.0/8']")
        self.wait_environment(dict(MANUAL_ENVIRONMENT, no_proxy='intranet.example,10.0.0.0/8'), 'the new ignore list')

        count = len(self.environments())
        self.dconf('write', PROXY_DIR + 'mode', "'none'")
        self.wait_environment(EMPTY, 'the proxy switched off')
        self.assertEqual(len(self.environments()), count + 1)

        # Settings of a switched-off proxy change nothing.
        self.dconf('write', PROXY_DIR + 'https/host', "'other.example'")
        self.dconf('reset', PROXY_DIR + 'ignore-hosts')
        self.settle()
        self.assertEqual(len(self.environments()), count + 1)


if __name__ == '__main__':
    unittest.main()
