#!/usr/bin/env python3
"""scripts/translations.py against a small tree (fixture/): a complete translation passes; each
kind of fault, a deliberately untranslated text first, fails the check and is named."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent.parent / "scripts" / "translations.py"
FIXTURE = HERE / "fixture"


class Tree:
    """A scratch copy of the fixture tree."""

    def __init__(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = Path(self.scratch.name) / "tree"
        shutil.copytree(FIXTURE, self.root)
        self.ts = self.root / "i18n" / "tovrin_en.ts"

    def write(self, path, text):
        (self.root / path).write_text(text, encoding="utf-8")

    def edit(self, path, old, new):
        file = self.root / path
        text = file.read_text(encoding="utf-8")
        assert old in text, f"{old!r} not in {path}"
        file.write_text(text.replace(old, new), encoding="utf-8")

    def run(self, command):
        result = subprocess.run([sys.executable, str(SCRIPT), command, "--root", str(self.root)],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


class TestCheck(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.scratch.cleanup)

    def assertFails(self, *named):
        code, out = self.tree.run("check")
        self.assertEqual(code, 1, out)
        for text in named:
            self.assertIn(text, out)

    def test_complete_translation_passes(self):
        code, out = self.tree.run("check")
        self.assertEqual(code, 0, out)

    def test_untranslated_text_in_the_sources_fails(self):
        self.tree.write("src/Status.qml", 'import QtQuick\nText { text: qsTr("正在连接…") }\n')
        self.assertFails('Status: "正在连接…" has no English translation')

    def test_unfinished_entry_fails(self):
        self.tree.edit("i18n/tovrin_en.ts", "<translation>Quit</translation>",
                       '<translation type="unfinished">Quit</translation>')
        self.assertFails('Card: "退出" has no English translation')

    def test_text_gone_from_the_sources_fails(self):
        self.tree.edit("src/Card.qml", 'qsTr("退出")', '"Tovrin"')
        self.assertFails('Card: "退出" is no longer in the sources')

    def test_vanished_entry_fails(self):
        self.tree.edit("i18n/tovrin_en.ts", "<translation>Quit</translation>",
                       "<translation>Quit</translation>\n    </message>\n    <message>\n"
                       "        <source>断开</source>\n"
                       '        <translation type="vanished">Unlink</translation>')
        self.assertFails('Card: "断开" is no longer in the sources')

    def test_lost_placeholder_fails(self):
        self.tree.edit("i18n/tovrin_en.ts", "Connected to %1", "Connected")
        self.assertFails("Texts: \"已连接 %1\": \"Connected\" has [], the source ['%1']")

    def test_plural_needs_both_forms(self):
        self.tree.edit("i18n/tovrin_en.ts", "<numerusform>%n phones connected</numerusform>", "")
        self.assertFails('"%n 台手机已连接" needs 2 plural forms, has 1')

    def test_plural_form_keeps_its_number(self):
        self.tree.edit("i18n/tovrin_en.ts", "%n phone connected", "one phone connected")
        self.assertFails("\"one phone connected\" has [], the source ['%n']")


class TestUpdate(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.scratch.cleanup)

    def test_moved_text_keeps_its_translation_and_new_text_is_listed(self):
        # "退出" moves from Card.qml to Menu.qml; "正在连接…" is new.
        self.tree.edit("src/Card.qml", 'qsTr("退出")', '"Tovrin"')
        self.tree.write("src/Menu.qml", 'import QtQuick\nText { text: qsTr("退出") + qsTr("正在连接…") }\n')
        code, out = self.tree.run("update")
        self.assertEqual(code, 0, out)
        self.assertIn('Menu: "正在连接…" needs an English translation', out)
        self.assertNotIn("退出", out)
        ts = self.tree.ts.read_text(encoding="utf-8")
        self.assertIn("<name>Menu</name>", ts)
        self.assertNotIn("<name>Card</name>", ts)
        self.assertEqual(ts.count("<translation>Quit</translation>"), 1)

        code, out = self.tree.run("check")
        self.assertEqual(code, 1, out)
        self.assertEqual(out.count("has no English translation"), 1, out)
        self.tree.edit("i18n/tovrin_en.ts", '<translation type="unfinished"></translation>',
                       "<translation>Connecting…</translation>")
        code, out = self.tree.run("check")
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
