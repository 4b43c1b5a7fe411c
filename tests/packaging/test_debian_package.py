#!/usr/bin/env python3
"""The Debian package as a Debian maintainer would check it.

    test_debian_package.py <build folder> <sandbox folder>

Makes the package with CPack into the sandbox, then checks: lintian reports no errors; the menu entry
passes desktop-file-validate; factory.ini and support.ini are conffiles in /etc/qorin-office/ and nowhere
else; the binaries are stripped and their debug symbols are in the dbgsym package; copyright and changelog
are where Debian keeps them.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD, SANDBOX = sys.argv[1], sys.argv[2]
SETTINGS = ["/etc/qorin-office/factory.ini", "/etc/qorin-office/support.ini"]
BINARIES = ["/usr/lib/qorin-office/Qorin_office", "/usr/lib/qorin-office/bin/linphonec"]


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SANDBOX, ignore_errors=True)
        os.makedirs(SANDBOX)
        made = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", SANDBOX)
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        cls.deb = glob.glob(os.path.join(SANDBOX, "qorin-office_*.deb"))[0]
        cls.ddeb = glob.glob(os.path.join(SANDBOX, "qorin-office-dbgsym_*.ddeb"))[0]
        cls.tree = os.path.join(SANDBOX, "tree")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.tree], check=True)

    def test_lintian_finds_no_errors(self):
        result = run("lintian", "--no-cfg", "--fail-on", "error", self.deb)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("E: ", result.stdout)

    def test_menu_entry_is_valid(self):
        entry = os.path.join(self.tree, "usr/share/applications/org.qorin.QorinOffice.desktop")
        result = run("desktop-file-validate", entry)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_settings_are_conffiles_in_etc(self):
        conffiles = run("dpkg-deb", "--info", self.deb, "conffiles").stdout.split()
        self.assertEqual(sorted(conffiles), SETTINGS)
        for path in SETTINGS:
            self.assertTrue(os.path.isfile(self.tree + path), path)
        shipped = run("dpkg-deb", "--contents", self.deb).stdout
        for name in ("factory.ini", "support.ini"):
            self.assertEqual(shipped.count("/" + name + "\n"), 1, name)

    def test_binaries_stripped_with_symbols_in_dbgsym(self):
        symbols = run("dpkg-deb", "--contents", self.ddeb).stdout
        for path in BINARIES:
            sections = run("readelf", "-S", "-W", self.tree + path).stdout
            self.assertNotIn(".debug_info", sections, path)
            self.assertNotIn(".symtab", sections, path)
            build_id = run("readelf", "-n", self.tree + path).stdout.split("Build ID: ")[1].split()[0]
            self.assertIn("/usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:]), symbols, path)

    def test_copyright_and_changelog(self):
        doc = os.path.join(self.tree, "usr/share/doc/qorin-office")
        with open(os.path.join(doc, "copyright")) as copyright:
            self.assertTrue(copyright.readline().startswith("Format: https://www.debian.org/doc/"))
        changelog = run("gzip", "-dc", os.path.join(doc, "changelog.gz")).stdout
        version = run("dpkg-deb", "--field", self.deb, "Version").stdout.strip()
        self.assertTrue(changelog.startswith("qorin-office (%s) " % version), changelog[:80])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
