#!/usr/bin/env python3
"""Checks that the catalog generator refuses broken resource files (run by ctest, label l10n)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "l10n_generate.py")
TOOLKIT = os.path.join(HERE, "..", "src", "l10n", "toolkit_labels.json")
OTHERS = ["de", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "zh", "zh_TW"]

MASTER = {
    "@@locale": "en",
    "title": "Title",
    "@title": {"context": "a page"},
    "rows": "About {rows} rows in {files} files",
    "@rows": {"placeholders": {"rows": {"type": "integer"}, "files": {"type": "integer"}}},
    "brand": "Brand",
    "@brand": {"sameInAllLanguages": True},
    "cancel": "Cancel",
    "@cancel": {"toolkitLabel": "cancel"},
    "heading": "Title",
    "@heading": {"textsOf": {"ko": None, "*": "title"}},
    "confirm": "Type WORD to confirm",
    "@confirm": {"mustContain": ["WORD"]},
}


class GeneratorChecks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="l10n_gen_")
        self.out = os.path.join(self.dir, "out")
        shutil.copy(TOOLKIT, os.path.join(self.dir, "toolkit_labels.json"))
        self.master = json.loads(json.dumps(MASTER))
        self.langs = {lang: {"@@locale": lang} for lang in OTHERS}
        self.pending = {lang: ["title", "rows", "confirm"] for lang in OTHERS}
        self.pending["ko"].append("heading")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_generator(self, *extra):
        with open(os.path.join(self.dir, "app_en.json"), "w", encoding="utf-8") as f:
            json.dump(self.master, f, ensure_ascii=False)
        for lang in OTHERS:
            with open(os.path.join(self.dir, "app_%s.json" % lang), "w", encoding="utf-8") as f:
                json.dump(self.langs[lang], f, ensure_ascii=False)
            with open(os.path.join(self.dir, "pending_%s.txt" % lang), "w", encoding="utf-8") as f:
                f.write("# comment\n" + "".join(k + "\n" for k in self.pending[lang]))
        args = [sys.executable, GENERATOR, "--src", self.dir, "--out", self.out] + list(extra)
        return subprocess.run(args, capture_output=True, text=True)

    def assertRefused(self, fragment):
        result = self.run_generator()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(fragment, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "app_localizations_data.cpp")))

    def test_consistent_files_generate(self):
        self.langs["ko"]["rows"] = "{files}개 파일 {rows}개 행"
        self.pending["ko"].remove("rows")
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "app_localizations.h"), encoding="utf-8") as f:
            header = f.read()
        self.assertIn("QString rows(qint64 rows, qint64 files) const;", header)
        self.assertIn("QString title() const", header)

    def test_missing_key(self):
        self.pending["de"].remove("title")
        self.assertRefused("title is missing")

    def test_zh_tw_may_leave_keys_to_zh(self):
        self.pending["zh_TW"] = []
        self.assertEqual(self.run_generator().returncode, 0)

    def test_extra_key(self):
        self.langs["fr"]["gone"] = "Parti"
        self.assertRefused("gone is not a key of the master")

    def test_unknown_pending_key(self):
        self.pending["it"].append("gone")
        self.assertRefused("gone is not a key of the master")

    def test_placeholder_missing_or_unknown(self):
        self.langs["ja"]["rows"] = "{rows} 行"
        self.pending["ja"].remove("rows")
        self.assertRefused("placeholders ['rows'], the master has ['files', 'rows']")
        self.langs["ja"]["rows"] = "{rows} {files} {extra}"
        self.assertRefused("placeholders ['extra', 'files', 'rows']")

    def test_empty_text(self):
        self.langs["ru"]["title"] = ""
        self.pending["ru"].remove("title")
        self.assertRefused("title: empty text")
        self.langs["ru"]["title"] = "Titel"
        self.master["title"] = ""
        self.assertRefused("title: empty text")

    def test_translated_and_pending(self):
        self.langs["pt"]["title"] = "Título"
        self.assertRefused("title has a text and is also listed as pending")

    def test_derived_keys_are_not_translated(self):
        self.langs["es"]["brand"] = "Marca"
        self.assertRefused("brand needs no text here")

    def test_toolkit_label_may_be_overridden(self):
        self.langs["es"]["cancel"] = "Anular"
        self.assertEqual(self.run_generator().returncode, 0)

    def test_must_contain(self):
        self.langs["tr"]["confirm"] = "Onaylamak için yazın"
        self.pending["tr"].remove("confirm")
        self.assertRefused("confirm: must keep 'WORD' unchanged")

    def test_stray_brace(self):
        self.master["title"] = "Title {"
        self.assertRefused("a brace that is not a placeholder")

    def test_master_placeholder_without_type(self):
        self.master["@rows"]["placeholders"]["rows"] = {"type": "number"}
        self.assertRefused("placeholder rows needs a type")

    def test_update_pending_lists_exactly_the_untranslated_keys(self):
        self.langs["de"]["title"] = "Titel"
        self.pending["de"] = []
        self.run_generator()  # writes the files; fails on the missing keys
        result = subprocess.run([sys.executable, GENERATOR, "--src", self.dir, "--update-pending"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.dir, "pending_de.txt"), encoding="utf-8") as f:
            keys = [l.strip() for l in f if l.strip() and not l.startswith("#")]
        self.assertEqual(keys, ["rows", "confirm"])
        with open(os.path.join(self.dir, "pending_ko.txt"), encoding="utf-8") as f:
            self.assertIn("heading", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=1)
