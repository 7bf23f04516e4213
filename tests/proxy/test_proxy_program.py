# SPDX-FileCopyrightText: 2026 Orvane
# SPDX-License-Identifier: GPL-3.0-or-later

'''Proxy values the program inherited, as the system daemon and the log see
them: the daemon gets them as they are, the log never shows their userinfo.'''
import json
import os
import tempfile
import unittest

from orvane_testlib import DaemonTestCase, NO_PROXY_TEXT, TMPDIR

# Each secret in a shape a naive URL reading misses: a password of digits
# before a raw "/", "?" or "#" makes the text in front of it look like
# host:port.
INHERITED = {
    'http_proxy': 'http://alice:1234/Secret1@proxy.corp:3128',
    'https_proxy': 'alice:Secret2@proxy.corp:3128',
    'ftp_proxy': 'http://alice:99#Secret3@proxy.corp:3128',
    'SOCKS_SERVER': 'socks5h://bob:12@34/Secret4@socks.corp:1080',
    'all_proxy': 'socks5://bob:2024?Secret5@socks.corp:1080',
}
LOGGED = {
    'http_proxy': 'http://***@proxy.corp:3128',
    'https_proxy': '***',
    'ftp_proxy': 'http://***@proxy.corp:3128',
    'SOCKS_SERVER': 'socks5h://***@socks.corp:1080',
    'all_proxy': 'socks5://***@socks.corp:1080',
}
SECRETS = ['Secret1', 'Secret2', 'Secret3', 'Secret4', 'Secret5', 'alice', 'bob', ':1234/', ':99#', '12@34',
           ':2024?']


class InheritedProxyTest(DaemonTestCase):
    def start_with(self, **env):
        system_daemon = self.start_system_daemon()
        self.start_lock_service()
        daemon = self.start_daemon(env=self.daemon_env(**dict(INHERITED, **env)))
        report = system_daemon.wait_calls('SetSystemProxy', 1)[0]
        self.assertEqual(json.loads(report[1]), dict(json.loads(NO_PROXY_TEXT), **INHERITED))

        line = daemon.wait_log('System Proxy: ') and daemon.lines('System Proxy: ')[0]
        self.assertEqual(json.loads(line.split('System Proxy: ', 1)[1]),
                         dict(json.loads(NO_PROXY_TEXT), **LOGGED))
        text = daemon.text()
        for secret in SECRETS:
            self.assertNotIn(secret, text)
        self.assertEqual(daemon.stop(), 0)

    def test_proxy_schema_missing(self):
        # Schemas installed on the machine itself must not stand in for the missing ones.
        self.start_with(GSETTINGS_SCHEMA_DIR=os.environ['ORVANE_PROXY_NO_SCHEMA_DIR'],
                        XDG_DATA_DIRS=tempfile.mkdtemp(dir=TMPDIR))

    def test_mode_unrecognised(self):
        keyfile = os.path.join(os.environ['XDG_CONFIG_HOME'], 'glib-2.0', 'settings', 'keyfile')
        os.makedirs(os.path.dirname(keyfile), exist_ok=True)
        with open(keyfile, 'w') as f:
            f.write("[com/orvane/wrap/gnome/system/proxy]\nmode='direct'\n")
        self.start_with(GSETTINGS_SCHEMA_DIR=os.environ['ORVANE_PROXY_RELAXED_DAEMON_SCHEMA_DIR'],
                        XDG_DATA_DIRS=tempfile.mkdtemp(dir=TMPDIR))


if __name__ == '__main__':
    unittest.main()
