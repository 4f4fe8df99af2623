#!/usr/bin/env python3
"""Keeps i18n/tovrin_en.ts, the English translation of Tovrin's Chinese texts, whole.

  translations.py check [--ts FILE] [--root DIR]
      Fails (exit 1, one line per fault) when a text of the sources has no English translation,
      when the file keeps a text the sources no longer have, when a translation loses or adds a
      placeholder (%1, %n, %L1, %u...) or when a plural misses a form. The sources are read with
      lupdate into a scratch copy; the file itself is not touched.

  translations.py update [--ts FILE] [--root DIR]
      Brings the file up to the sources with lupdate, fills each new entry whose Chinese text is
      already translated elsewhere in the file (a text that moved to another class or QML file),
      drops the entries the sources no longer have and lists what is left to translate.

The sources are every .cpp, .h and .qml file under src/. lupdate comes from $LUPDATE, Qt's host
tools or PATH.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TS = Path("i18n/tovrin_en.ts")
SOURCE_SUFFIXES = (".cpp", ".h", ".qml")
# English has two plural forms: one, other.
ENGLISH_PLURAL_FORMS = 2
# Qt's placeholders (%1, %L2, %n, %Ln) and the printf-style ones some texts keep (%u, %s).
PLACEHOLDER = re.compile(r"%L?(?:\d+|n)|%[a-z]")


def find_lupdate():
    if os.environ.get("LUPDATE"):
        return os.environ["LUPDATE"]
    for qtpaths in ("qtpaths6", "qtpaths"):
        if shutil.which(qtpaths):
            bins = subprocess.run([qtpaths, "--query", "QT_HOST_BINS"], capture_output=True, text=True).stdout.strip()
            if bins and os.access(os.path.join(bins, "lupdate"), os.X_OK):
                return os.path.join(bins, "lupdate")
    found = shutil.which("lupdate6") or shutil.which("lupdate")
    if not found:
        sys.exit("translations.py: lupdate not found (Debian package qt6-l10n-tools; scripts/deps.sh)")
    return found


def sources(root):
    src = root / "src"
    return sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def lupdate(ts, root, keep_vanished=True):
    """Runs lupdate over root's sources into ts."""
    with tempfile.NamedTemporaryFile("w", suffix=".lst", delete=False) as listing:
        listing.write("\n".join(str(p) for p in sources(root)) + "\n")
    try:
        command = [find_lupdate(), "-silent", "-locations", "none", "-source-language", "zh_CN",
                   "-target-language", "en", "-I", str(root / "src"), "@" + listing.name, "-ts", str(ts)]
        if not keep_vanished:
            command.insert(1, "-no-obsolete")
        result = subprocess.run(command, capture_output=True, text=True)
    finally:
        os.unlink(listing.name)
    if result.returncode != 0:
        sys.exit(f"translations.py: lupdate failed:\n{result.stdout}{result.stderr}")


def messages(tree):
    """(context name, message element) of every entry."""
    for context in tree.getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            yield name, message


def forms(message):
    translation = message.find("translation")
    if message.get("numerus") == "yes":
        return [form.text or "" for form in translation.iter("numerusform")]
    return [translation.text or ""]


def placeholders(text):
    return sorted(set(PLACEHOLDER.findall(text)))


def faults(ts):
    """What is wrong with the file, one line each."""
    found = []
    for context, message in messages(ET.parse(ts)):
        source = message.findtext("source", "")
        where = f'{context}: "{source}"'
        translation = message.find("translation")
        kind = translation.get("type") if translation is not None else "unfinished"
        if kind in ("vanished", "obsolete"):
            found.append(f"{where} is no longer in the sources")
            continue
        if kind == "unfinished" or translation is None:
            found.append(f"{where} has no English translation")
            continue
        texts = forms(message)
        if message.get("numerus") == "yes" and len(texts) != ENGLISH_PLURAL_FORMS:
            found.append(f"{where} needs {ENGLISH_PLURAL_FORMS} plural forms, has {len(texts)}")
        for text in texts:
            if not text.strip():
                found.append(f"{where} has an empty translation")
            elif placeholders(text) != placeholders(source):
                found.append(f'{where}: "{text}" has {placeholders(text)}, the source {placeholders(source)}')
    return found


def check(ts, root):
    found = faults(ts)
    # The sources as lupdate reads them: new texts come out unfinished, gone ones vanished.
    with tempfile.TemporaryDirectory() as scratch:
        current = Path(scratch) / ts.name
        shutil.copyfile(ts, current)
        lupdate(current, root)
        found += [f for f in faults(current) if f not in found]
    for fault in found:
        print(f"{ts}: {fault}")
    if found:
        print(f"{len(found)} fault(s): run scripts/translations.py update, then translate what it lists "
              f"in {TS} (Qt Linguist or any text editor)")
        return 1
    return 0


def fill(ts):
    """Fills unfinished entries from the same Chinese text translated elsewhere, drops vanished ones.
    Returns the (context, source) of what is still untranslated."""
    tree = ET.parse(ts)
    known = {}
    for _, message in messages(tree):
        translation = message.find("translation")
        if translation.get("type") != "unfinished" and any(t.strip() for t in forms(message)):
            key = (message.findtext("source"), message.get("numerus") == "yes")
            known.setdefault(key, translation)
    missing = []
    for context in tree.getroot().iter("context"):
        for message in list(context.iter("message")):
            translation = message.find("translation")
            kind = translation.get("type")
            if kind in ("vanished", "obsolete"):
                context.remove(message)
            elif kind == "unfinished":
                source = message.findtext("source")
                done = known.get((source, message.get("numerus") == "yes"))
                if done is None:
                    missing.append((context.findtext("name"), source))
                    continue
                message.remove(translation)
                copy = ET.fromstring(ET.tostring(done))
                copy.attrib.pop("type", None)
                copy.tail = translation.tail
                message.append(copy)
    tree.write(ts, encoding="utf-8", xml_declaration=True)
    return missing


def update(ts, root):
    lupdate(ts, root)
    missing = fill(ts)
    # Once more without the dropped entries, in lupdate's own layout.
    lupdate(ts, root, keep_vanished=False)
    for context, source in missing:
        print(f'{ts}: {context}: "{source}" needs an English translation')
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("check", "update"))
    parser.add_argument("--root", type=Path, default=ROOT, help="the tree whose src/ is read")
    parser.add_argument("--ts", type=Path, help="the translation file (default: ROOT/i18n/tovrin_en.ts)")
    args = parser.parse_args()
    ts = args.ts or args.root / TS
    if not ts.is_file():
        sys.exit(f"translations.py: no {ts}")
    return check(ts, args.root) if args.command == "check" else update(ts, args.root)


if __name__ == "__main__":
    sys.exit(main())
