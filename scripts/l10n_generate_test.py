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
        # Every language complete: its own text for each key that is not derived.
        self.langs = {lang: {"@@locale": lang, "title": "T-" + lang, "rows": "{rows}/{files} " + lang,
                             "confirm": "WORD " + lang} for lang in OTHERS}
        self.langs["ko"]["heading"] = "제목"
        self.pending = {}  # pending_<lang>.txt files to write (none belong in a valid catalog)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_generator(self, *extra):
        with open(os.path.join(self.dir, "app_en.json"), "w", encoding="utf-8") as f:
            json.dump(self.master, f, ensure_ascii=False)
        for lang in OTHERS:
            with open(os.path.join(self.dir, "app_%s.json" % lang), "w", encoding="utf-8") as f:
                json.dump(self.langs[lang], f, ensure_ascii=False)
        for lang, keys in self.pending.items():
            with open(os.path.join(self.dir, "pending_%s.txt" % lang), "w", encoding="utf-8") as f:
                f.write("# comment\n" + "".join(k + "\n" for k in keys))
        args = [sys.executable, GENERATOR, "--src", self.dir, "--out", self.out] + list(extra)
        return subprocess.run(args, capture_output=True, text=True)

    def assertRefused(self, fragment):
        result = self.run_generator()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(fragment, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "app_localizations_data.cpp")))

    def generated_data(self):
        with open(os.path.join(self.out, "app_localizations_data.cpp"), encoding="utf-8") as f:
            return f.read()

    def todo(self, lang):
        result = subprocess.run([sys.executable, GENERATOR, "--src", self.dir, "--todo", lang],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [line.split("\t")[0] for line in result.stdout.splitlines()]

    def test_consistent_files_generate(self):
        self.langs["ko"]["rows"] = "{files}개 파일 {rows}개 행"
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "app_localizations.h"), encoding="utf-8") as f:
            header = f.read()
        self.assertIn("QString rows(qint64 rows, qint64 files) const;", header)
        self.assertIn("QString title() const", header)

    def test_missing_key(self):
        del self.langs["de"]["title"]
        self.assertRefused("app_de.json: title is missing: every language needs a text for each key")
        # zh_TW falls back to zh, so a key zh lacks is missing in zh, not hidden behind zh_TW.
        self.tearDown()
        self.setUp()
        del self.langs["zh"]["rows"]
        result = self.run_generator()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("app_zh.json: rows is missing", result.stderr)
        self.assertNotIn("app_zh_TW.json", result.stderr)
        # A key only ko translates itself (the others take another key's texts).
        self.tearDown()
        self.setUp()
        del self.langs["ko"]["heading"]
        self.assertRefused("app_ko.json: heading is missing")

    def test_many_missing_keys_are_summarised(self):
        for i in range(30):
            self.master["extra%d" % i] = "Extra %d" % i
        result = self.run_generator()
        self.assertEqual(result.returncode, 1)
        self.assertIn("app_it.json: extra0 is missing", result.stderr)
        self.assertIn("app_it.json: 10 more keys are missing (--todo it lists them all)", result.stderr)
        self.assertEqual(self.todo("it"), ["extra%d" % i for i in range(30)])

    def test_zh_tw_may_leave_keys_to_zh(self):
        self.langs["zh"]["title"] = "标题"
        self.langs["zh_TW"] = {"@@locale": "zh_TW", "rows": "{rows} 列，{files} 個檔案"}
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.todo("zh_TW"), [])
        # The zh_TW table points at the zh text, which the pool holds once.
        data = self.generated_data()
        self.assertEqual(data.count('u"\\u6807\\u9898"'), 1)
        with open(os.path.join(self.out, "app_localizations_manifest.h"), encoding="utf-8") as f:
            manifest = f.read()
        self.assertIn('{"zh_TW", 1, 3, 2, 0}', manifest)  # rows own; title, confirm from zh
        self.assertIn('{"zh", 3, 3, 0, 0}', manifest)

    def test_pending_list_is_refused(self):
        # Even an empty list: untranslated keys must not come back as English texts.
        for keys in ([], ["title"]):
            with self.subTest(keys=keys):
                self.pending = {"it": keys}
                self.assertRefused("pending_it.txt: pending lists are retired")
        self.pending = {"xx": []}
        self.assertRefused("pending_xx.txt: pending lists are retired")

    def test_extra_key(self):
        self.langs["fr"]["gone"] = "Parti"
        self.assertRefused("gone is not a key of the master")

    def test_placeholder_missing_or_unknown(self):
        self.langs["ja"]["rows"] = "{rows} 行"
        self.assertRefused("placeholders ['rows'], the master has ['files', 'rows']")
        self.langs["ja"]["rows"] = "{rows} {files} {extra}"
        self.assertRefused("placeholders ['extra', 'files', 'rows']")

    def test_empty_text(self):
        self.langs["ru"]["title"] = ""
        self.assertRefused("title: empty text")
        self.langs["ru"]["title"] = "Titel"
        self.master["title"] = ""
        self.assertRefused("title: empty text")

    def test_derived_keys_are_not_translated(self):
        self.langs["es"]["brand"] = "Marca"
        self.assertRefused("brand needs no text here")

    def test_toolkit_label_may_be_overridden(self):
        self.langs["es"]["cancel"] = "Anular"
        self.assertEqual(self.run_generator().returncode, 0)

    def test_must_contain(self):
        self.langs["tr"]["confirm"] = "Onaylamak için yazın"
        self.assertRefused("confirm: must keep 'WORD' unchanged")

    def test_stray_brace(self):
        self.master["title"] = "Title {"
        self.assertRefused("a brace that is not a placeholder")

    def test_master_placeholder_without_type(self):
        self.master["@rows"]["placeholders"]["rows"] = {"type": "number"}
        self.assertRefused("placeholder rows needs a type")

    def test_todo_lists_exactly_the_missing_keys(self):
        del self.langs["de"]["title"]
        del self.langs["de"]["confirm"]
        self.langs["de"]["cancel"] = "Abbrechen"  # an own text for a toolkit label is fine
        self.run_generator()  # writes the files; fails on the missing keys
        self.assertEqual(self.todo("de"), ["title", "confirm"])  # catalog order, derived keys left out
        self.assertEqual(self.todo("ko"), [])
        del self.langs["ko"]["heading"]
        self.run_generator()
        self.assertEqual(self.todo("ko"), ["heading"])
        result = subprocess.run([sys.executable, GENERATOR, "--src", self.dir, "--todo", "xx"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no such language", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=1)
