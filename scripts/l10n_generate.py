#!/usr/bin/env python3
"""Generates the message catalog's C++ tables from src/l10n (see src/l10n/README.md).

  l10n_generate.py --src src/l10n --out BUILD/src/l10n/generated   # what the build runs
  l10n_generate.py --src src/l10n --stats                          # texts per language
  l10n_generate.py --src src/l10n --todo de                        # the keys de lacks

Every language has its own text for every key that is not derived (the same in all
languages, another key's texts, the toolkit's label); only zh_TW may leave a key to the zh
text. Every problem found (missing or extra key, placeholder mismatch, empty text, a word that
must be kept but is not, a leftover pending list) is reported and the exit status is 1, which
fails the build.
"""
import argparse
import collections
import json
import os
import re
import sys

LANGS = ["de", "en", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "zh", "zh_TW"]
CLASS_SUFFIX = {"de": "De", "en": "En", "es": "Es", "fr": "Fr", "it": "It", "ja": "Ja", "ko": "Ko",
                "pt": "Pt", "ru": "Ru", "tr": "Tr", "zh": "Zh", "zh_TW": "ZhTw"}
TOOLKIT_KINDS = ["cancel", "close", "delete", "copy", "paste", "selectAll", "refresh", "today",
                 "collapse", "nextMonth", "previousMonth", "radioUnselected", "dateRange"]
TYPES = {"integer", "text", "any"}
MISSING_SHOWN = 20  # missing keys named one by one per language; the rest are counted
META_FIELDS = {"context", "description", "placeholders", "sameInAllLanguages", "toolkitLabel",
               "textsOf", "mustContain"}
PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)\}")
CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern false
float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr operator or
or_eq private protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while xor xor_eq args""".split())


def param(name):
    """A C++ parameter name for a placeholder (keywords get a trailing underscore)."""
    return name + "_" if name in CPP_KEYWORDS else name


class Problems:
    def __init__(self):
        self.items = []

    def add(self, where, msg):
        self.items.append("%s: %s" % (where, msg))


def load_json(path, problems):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=collections.OrderedDict)
    except (OSError, ValueError) as e:
        problems.add(path, "cannot read: %s" % e)
        return None


def parse_message(text):
    """Splits a text into ('lit', s) and ('arg', name) pieces; None when braces are unbalanced."""
    pieces = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            pieces.append(("lit", text[pos:m.start()]))
        pieces.append(("arg", m.group(1)))
        pos = m.end()
    if pos < len(text):
        pieces.append(("lit", text[pos:]))
    for kind, value in pieces:
        if kind == "lit" and ("{" in value or "}" in value):
            return None
    return pieces


class Master:
    def __init__(self, data, problems, path):
        self.keys = []
        self.text = {}
        self.meta = {}
        if data is None:
            return
        if data.get("@@locale") != "en":
            problems.add(path, '"@@locale" must be "en"')
        for k, v in data.items():
            if k.startswith("@@"):
                continue
            if k.startswith("@"):
                if k[1:] not in data:
                    problems.add(path, "metadata %s for a key that does not exist" % k)
                continue
            if not re.fullmatch(r"[a-z][A-Za-z0-9]*", k) or k in CPP_KEYWORDS:
                problems.add(path, "key %r is not a valid accessor name" % k)
            self.keys.append(k)
            self.text[k] = v
            meta = data.get("@" + k, {})
            self.meta[k] = meta
            for field in meta:
                if field not in META_FIELDS:
                    problems.add(path, "%s: unknown metadata field %r" % (k, field))
        self.placeholders = {}
        for k in self.keys:
            ph = self.meta[k].get("placeholders", {})
            for name, decl in ph.items():
                if not isinstance(decl, dict) or decl.get("type") not in TYPES:
                    problems.add(path, "%s: placeholder %s needs a type of %s" % (k, name, sorted(TYPES)))
            self.placeholders[k] = list(ph.items())
            check_text(problems, path, k, self.text[k], [n for n, _ in self.placeholders[k]],
                       self.meta[k].get("mustContain", []))
            kind = self.meta[k].get("toolkitLabel")
            if kind is not None and kind not in TOOLKIT_KINDS:
                problems.add(path, "%s: unknown toolkit label %r" % (k, kind))
            alias = self.meta[k].get("textsOf")
            if alias is not None:
                targets = alias.values() if isinstance(alias, dict) else [alias]
                for t in targets:
                    if t is not None and t not in data:
                        problems.add(path, "%s: textsOf names unknown key %r" % (k, t))
                    elif t is not None and self.meta_placeholders(data, t) != list(
                            self.meta[k].get("placeholders", {}).keys()):
                        problems.add(path, "%s: textsOf %s has other placeholders" % (k, t))
                if isinstance(alias, dict):
                    for lang in alias:
                        if lang != "*" and lang not in LANGS:
                            problems.add(path, "%s: textsOf names unknown language %r" % (k, lang))

    @staticmethod
    def meta_placeholders(data, key):
        return list(data.get("@" + key, {}).get("placeholders", {}).keys())

    def alias_for(self, key, lang):
        """The key whose texts this key takes in lang, or None."""
        alias = self.meta[key].get("textsOf")
        if alias is None:
            return None
        if isinstance(alias, dict):
            if lang in alias:
                return alias[lang]
            return alias.get("*")
        return alias

    def derived(self, key, lang):
        """Why a key needs no text of its own in lang (None when it does)."""
        m = self.meta[key]
        if m.get("sameInAllLanguages"):
            return "the same in all languages"
        if self.alias_for(key, lang) is not None:
            return "takes the texts of " + self.alias_for(key, lang)
        if m.get("toolkitLabel"):
            return "the toolkit's label"
        return None


def check_text(problems, where, key, text, names, must_contain):
    if not isinstance(text, str) or text == "":
        problems.add(where, "%s: empty text" % key)
        return
    pieces = parse_message(text)
    if pieces is None:
        problems.add(where, "%s: a brace that is not a placeholder in %r" % (key, text))
        return
    used = {v for kind, v in pieces if kind == "arg"}
    if used != set(names):
        problems.add(where, "%s: placeholders %s, the master has %s" % (key, sorted(used), sorted(names)))
    for word in must_contain:
        if word not in text:
            problems.add(where, "%s: must keep %r unchanged" % (key, word))


def refuse_pending_lists(src, problems):
    """Untranslated keys used to be listed in pending_<lang>.txt and shown in English. Such a
    list must not come back: a key without a text in a language fails the build instead."""
    try:
        names = sorted(os.listdir(src))
    except OSError:
        return
    for name in names:
        if name.startswith("pending_") and name.endswith(".txt"):
            problems.add(os.path.join(src, name),
                         "pending lists are retired: every language needs its own text for each "
                         "key (give its keys their texts in app_%s.json, then delete this file)"
                         % name[len("pending_"):-len(".txt")])


def load_all(src, problems):
    master_path = os.path.join(src, "app_en.json")
    master = Master(load_json(master_path, problems), problems, master_path)
    langs = {}
    for lang in LANGS:
        if lang == "en":
            continue
        path = os.path.join(src, "app_%s.json" % lang)
        data = load_json(path, problems) if os.path.exists(path) else collections.OrderedDict(
            [("@@locale", lang)])
        if data is None:
            data = {}
        if data.get("@@locale", lang) != lang:
            problems.add(path, '"@@locale" must be "%s"' % lang)
        texts = collections.OrderedDict((k, v) for k, v in data.items() if not k.startswith("@"))
        langs[lang] = texts
    refuse_pending_lists(src, problems)
    toolkit_path = os.path.join(src, "toolkit_labels.json")
    toolkit = load_json(toolkit_path, problems) or {}
    for lang in LANGS:
        labels = toolkit.get(lang, {})
        for kind in TOOLKIT_KINDS:
            if not labels.get(kind):
                problems.add(toolkit_path, "%s lacks the %s label" % (lang, kind))
        for kind in labels:
            if kind not in TOOLKIT_KINDS:
                problems.add(toolkit_path, "%s: unknown label %s" % (lang, kind))
    return master, langs, toolkit


def missing_keys(master, lang, texts):
    """The keys lang has no text for, in catalog order. A key zh_TW leaves out shows the zh
    text: that is its designed fallback, not a missing text."""
    if lang == "zh_TW":
        return []
    return [k for k in master.keys if k not in texts and not master.derived(k, lang)]


def check_language(master, lang, texts, problems, src):
    path = os.path.join(src, "app_%s.json" % lang)
    known = set(master.keys)
    for k in texts:
        if k not in known:
            problems.add(path, "%s is not a key of the master" % k)
            continue
        why = master.derived(k, lang)
        if why and why != "the toolkit's label":
            problems.add(path, "%s needs no text here (%s)" % (k, why))
        check_text(problems, path, k, texts[k], [n for n, _ in master.placeholders[k]],
                   master.meta[k].get("mustContain", []))
    missing = missing_keys(master, lang, texts)
    for k in missing[:MISSING_SHOWN]:
        problems.add(path, "%s is missing: every language needs a text for each key "
                           "(--todo %s lists what %s lacks)" % (k, lang, lang))
    if len(missing) > MISSING_SHOWN:
        problems.add(path, "%d more keys are missing (--todo %s lists them all)" % (
            len(missing) - MISSING_SHOWN, lang))


class Resolver:
    def __init__(self, master, langs, toolkit):
        self.master = master
        self.langs = langs
        self.toolkit = toolkit
        self.cache = {}

    def text(self, key, lang, seen=()):
        if (key, lang) in self.cache:
            return self.cache[(key, lang)]
        if (key, lang) in seen:
            raise ValueError("textsOf cycle through %s" % key)
        seen = seen + ((key, lang),)
        m = self.master.meta[key]
        if lang == "en":
            value = self.master.text[key]
        elif key in self.langs[lang]:
            value = self.langs[lang][key]
        elif m.get("sameInAllLanguages"):
            value = self.master.text[key]
        elif self.master.alias_for(key, lang) is not None:
            value = self.text(self.master.alias_for(key, lang), lang, seen)
        elif m.get("toolkitLabel"):
            value = self.toolkit[lang][m["toolkitLabel"]]
        elif lang == "zh_TW":
            value = self.text(key, "zh", seen)
        else:
            # The checks refuse a missing text; never fall back to English silently.
            raise ValueError("%s has no %s text" % (key, lang))
        self.cache[(key, lang)] = value
        return value


def cpp_literal(s):
    out = []
    for ch in s:
        o = ord(ch)
        if 0x20 <= o < 0x7F and ch not in '"\\?':
            out.append(ch)
        elif o < 0x80:
            out.append("\\%03o" % o)
        elif o <= 0xFFFF:
            out.append("\\u%04x" % o)
        else:
            out.append("\\U%08x" % o)
    return 'u"' + "".join(out) + '"'


def utf16_len(s):
    return len(s.encode("utf-16-le")) // 2


def c_string(s):
    out = []
    for b in s.encode("utf-8"):
        ch = chr(b)
        if 0x20 <= b < 0x7F and ch not in '"\\?':
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


CPP_TYPE = {"integer": "qint64", "text": "QStringView", "any": "const l10n::AnyArg&"}


def generate(master, langs, toolkit, out_dir):
    res = Resolver(master, langs, toolkit)
    pool = []
    pool_index = {}
    pool_len = [0]

    def intern(s):
        if s not in pool_index:
            pool_index[s] = pool_len[0]
            pool.append(s)
            pool_len[0] += utf16_len(s)
        return pool_index[s], utf16_len(s)

    segments = []
    segment_index = {}

    def template(pieces, names):
        encoded = []
        for kind, value in pieces:
            if kind == "lit":
                encoded.append(intern(value))
            else:
                encoded.append((0xFFFFFFFF, names.index(value)))
        key = tuple(encoded)
        if key not in segment_index:
            segment_index[key] = len(segments)
            segments.extend(encoded)
        return segment_index[key], len(encoded)

    tables = {}
    for lang in LANGS:
        rows = []
        for k in master.keys:
            text = res.text(k, lang)
            names = [n for n, _ in master.placeholders[k]]
            if names:
                rows.append(template(parse_message(text), names))
            else:
                rows.append(intern(text))
        tables[lang] = rows
    toolkit_rows = {lang: [intern(toolkit[lang][kind]) for kind in TOOLKIT_KINDS] for lang in LANGS}

    header = render_header(master)
    data = render_data(master, pool, segments, tables, toolkit_rows)
    manifest = render_manifest(master, coverage(master, langs))
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "app_localizations.h"), header)
    write_if_changed(os.path.join(out_dir, "app_localizations_data.cpp"), data)
    write_if_changed(os.path.join(out_dir, "app_localizations_manifest.h"), manifest)


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def comment_text(text, limit=100):
    """One line of a C++ comment showing a text (escapes, shortened)."""
    line = text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
    if len(line) > limit:
        line = line[:limit - 1] + "…"
    # A trailing backslash would splice the next line into the comment.
    return line + " ." if line.endswith("\\") else line


def signature(master, k):
    return ", ".join("%s %s" % (CPP_TYPE[t["type"]], param(n)) for n, t in master.placeholders[k])


def render_header(master):
    L = []
    w = L.append
    w("// Generated from src/l10n by scripts/l10n_generate.py. Do not edit.")
    w("#pragma once")
    w("")
    w("#include <QString>")
    w("#include <QStringView>")
    w("")
    w("#include <memory>")
    w("#include <vector>")
    w("")
    w('#include "l10n/catalog_table.h"')
    w("")
    w("class QWidget;")
    w("")
    w("namespace qv {")
    w("")
    w("namespace l10n {")
    w("class AnyArg;")
    w("class Locale;")
    w("class LocalizationsDelegateBase;")
    w("template <class T> class LocalizationsDelegate;")
    w("}  // namespace l10n")
    w("")
    w("// The message catalog of one language: one accessor per key. Plain keys return static")
    w("// text without allocating; keys with placeholders compose their text in one allocation.")
    w("class AppLocalizations {")
    w(" public:")
    w("    virtual ~AppLocalizations();")
    w("    AppLocalizations(const AppLocalizations&) = delete;")
    w("    AppLocalizations& operator=(const AppLocalizations&) = delete;")
    w("")
    w("    // The catalog of the nearest localizations scope at or above the widget.")
    w("    // Throws l10n::LocalizationsNotFound when there is none.")
    w("    static const AppLocalizations& of(const QWidget* widget);")
    w("    static const l10n::LocalizationsDelegate<AppLocalizations>& delegate();")
    w("    // The locales handed to the root view, in this order.")
    w("    static const QList<l10n::Locale>& supportedLocales();")
    w("")
    w("    // The catalog's own delegate first, then the toolkit's standard labels.")
    w("    static const std::vector<const l10n::LocalizationsDelegateBase*>& localizationsDelegates();")
    w("")
    w("    static constexpr int kKeyCount = %d;" % len(master.keys))
    group = None
    for i, k in enumerate(master.keys):
        part = master.meta[k].get("context", "").split(" / ")[0]
        if part != group:
            group = part
            w("")
            w("    // %s" % comment_text(part))
        w("    // %s" % comment_text(master.text[k]))
        if master.placeholders[k]:
            w("    QString %s(%s) const;" % (k, signature(master, k)))
        else:
            w("    QString %s() const { return plain(%d); }" % (k, i))
    w("")
    w(" protected:")
    w("    explicit AppLocalizations(const l10n::CatalogTable& table) : table_(&table) {}")
    w("")
    w(" private:")
    w("    QString plain(int index) const { return l10n::staticText(table_->entries[index]); }")
    w("    QString compose(int index, const QStringView* args) const;")
    w("")
    w("    const l10n::CatalogTable* table_;")
    w("};")
    w("")
    for lang in LANGS:
        cls = "AppLocalizations" + CLASS_SUFFIX[lang]
        if lang == "zh":
            w("class %s : public AppLocalizations {" % cls)
            w(" public:")
            w("    %s();" % cls)
            w("")
            w(" protected:")
            w("    explicit %s(const l10n::CatalogTable& table) : AppLocalizations(table) {}" % cls)
            w("};")
        elif lang == "zh_TW":
            w("// Traditional Chinese; keys it does not translate carry the Simplified Chinese text.")
            w("class %s final : public AppLocalizationsZh {" % cls)
            w(" public:")
            w("    %s();" % cls)
            w("};")
        else:
            w("class %s final : public AppLocalizations {" % cls)
            w(" public:")
            w("    %s();" % cls)
            w("};")
        w("")
    w("// A new catalog for the locale; throws l10n::LocalizationError for an unsupported one.")
    w("std::unique_ptr<AppLocalizations> lookupAppLocalizations(const l10n::Locale& locale);")
    w("")
    w("}  // namespace qv")
    w("")
    return "\n".join(L)


def render_data(master, pool, segments, tables, toolkit_rows):
    L = []
    w = L.append
    w("// Generated from src/l10n by scripts/l10n_generate.py. Do not edit.")
    w('#include "l10n/generated/app_localizations.h"')
    w("")
    w('#include "l10n/app_localizations_delegate.h"')
    w('#include "l10n/locale.h"')
    w('#include "l10n/localization_error.h"')
    w('#include "l10n/localizations_scope.h"')
    w('#include "l10n/message_args.h"')
    w('#include "l10n/toolkit_localizations.h"')
    w("")
    w("namespace qv::l10n {")
    w("")
    w("extern const char16_t kTextPool[];")
    w("const char16_t kTextPool[] =")
    for s in pool:
        w("    " + cpp_literal(s))
    w("    ;")
    w("")
    w("namespace {")
    w("")
    w("constexpr TextSpan kSegments[] = {")
    for off, ln in segments:
        w("    {%du, %du}," % (off, ln))
    if not segments:
        w("    {0u, 0u},")
    w("};")
    w("")
    for lang in LANGS:
        w("constexpr TextSpan kEntries%s[] = {" % CLASS_SUFFIX[lang])
        for k, (off, ln) in zip(master.keys, tables[lang]):
            w("    {%du, %du}," % (off, ln))
        w("};")
        w("")
    w("}  // namespace")
    w("")
    for lang in LANGS:
        w("extern const CatalogTable kCatalog%s;" % CLASS_SUFFIX[lang])
        w("const CatalogTable kCatalog%s{kEntries%s, kSegments};" % (CLASS_SUFFIX[lang], CLASS_SUFFIX[lang]))
    w("")
    w("extern const TextSpan kToolkitLabels[%d][%d];" % (len(LANGS), len(TOOLKIT_KINDS)))
    w("const TextSpan kToolkitLabels[%d][%d] = {" % (len(LANGS), len(TOOLKIT_KINDS)))
    for lang in LANGS:
        w("    {" + ", ".join("{%du, %du}" % r for r in toolkit_rows[lang]) + "},  // " + lang)
    w("};")
    w("")
    w("}  // namespace qv::l10n")
    w("")
    w("namespace qv {")
    w("")
    w("using l10n::AnyArg;")
    w("using l10n::IntText;")
    w("")
    for lang in LANGS:
        cls = "AppLocalizations" + CLASS_SUFFIX[lang]
        if lang == "zh_TW":
            w("%s::%s() : AppLocalizationsZh(l10n::kCatalog%s) {}" % (cls, cls, CLASS_SUFFIX[lang]))
        else:
            w("%s::%s() : AppLocalizations(l10n::kCatalog%s) {}" % (cls, cls, CLASS_SUFFIX[lang]))
    w("")
    for i, k in enumerate(master.keys):
        ph = master.placeholders[k]
        if not ph:
            continue
        w("QString AppLocalizations::%s(%s) const {" % (k, signature(master, k)))
        views = []
        for j, (n, t) in enumerate(ph):
            if t["type"] == "integer":
                w("    const IntText a%d(%s);" % (j, param(n)))
                views.append("a%d.view()" % j)
            elif t["type"] == "any":
                views.append("%s.view()" % param(n))
            else:
                views.append(param(n))
        w("    const QStringView args[] = {%s};" % ", ".join(views))
        w("    return compose(%d, args);" % i)
        w("}")
        w("")
    w("}  // namespace qv")
    w("")
    return "\n".join(L)


def render_manifest(master, cov):
    """Test-only: every key with its English text, signature and a call of its accessor."""
    L = []
    w = L.append
    w("// Generated from src/l10n by scripts/l10n_generate.py. Do not edit. Tests only.")
    w("#pragma once")
    w("")
    w('#include "l10n/generated/app_localizations.h"')
    w('#include "l10n/message_args.h"')
    w("")
    w("#include <array>")
    w("")
    w("namespace qv::l10n::manifest {")
    w("")
    w("// Sample arguments: integers by position, texts and values by name.")
    w("inline constexpr qint64 kIntSamples[] = {1234, -5, 0, 42, 1250};")
    w("inline QString sampleText(const char* name) { return QStringLiteral(\"<\") + QString::fromLatin1(name) + QStringLiteral(\">\"); }")
    w("")
    w("struct KeyEntry {")
    w("    const char* name;")
    w("    const char* signature;  // name:type, comma-separated")
    w("    QString (*call)(const AppLocalizations&);")
    w("};")
    w("")
    w("inline const KeyEntry kKeys[] = {")
    for k in master.keys:
        ph = master.placeholders[k]
        sig = ",".join("%s:%s" % (n, t["type"]) for n, t in ph)
        args = []
        for j, (n, t) in enumerate(ph):
            if t["type"] == "integer":
                args.append("kIntSamples[%d]" % j)
            elif t["type"] == "any":
                args.append("AnyArg(sampleText(%s))" % c_string(n))
            else:
                args.append("sampleText(%s)" % c_string(n))
        w("    {%s, %s, [](const AppLocalizations& l) { return l.%s(%s); }}," % (
            c_string(k), c_string(sig), k, ", ".join(args)))
    w("};")
    w("")
    w("// Where each language's texts come from. `missing` counts keys that would show English in")
    w("// place of a text of the language: the generator refuses them, so it is 0 everywhere.")
    w("struct LanguageCoverage {")
    w("    const char* language;")
    w("    int own;      // texts of the language's own file")
    w("    int derived;  // the same in all languages, another key's texts or the toolkit's label")
    w("    int fromZh;   // zh_TW only: keys that show the zh text")
    w("    int missing;")
    w("};")
    w("")
    w("inline constexpr LanguageCoverage kCoverage[] = {")
    for lang in LANGS:
        if lang != "en":
            c = cov[lang]
            w('    {"%s", %d, %d, %d, %d},' % (lang, c["own"], c["derived"], len(c["fromZh"]),
                                              len(c["missing"])))
    w("};")
    w("")
    w("// Indexes into kKeys of the keys zh_TW leaves to the zh text.")
    w("inline constexpr std::array<int, %d> kZhTwFromZh{{%s}};" % (
        len(cov["zh_TW"]["fromZh"]), ", ".join(str(master.keys.index(k)) for k in cov["zh_TW"]["fromZh"])))
    w("")
    w("}  // namespace qv::l10n::manifest")
    w("")
    return "\n".join(L)


def coverage(master, langs):
    """Per language: how many keys have an own text, are derived, show the zh text (zh_TW) or
    are missing."""
    out = {}
    for lang in LANGS:
        if lang == "en":
            continue
        texts = langs[lang]
        own = sum(1 for k in master.keys if k in texts)
        derived = sum(1 for k in master.keys if k not in texts and master.derived(k, lang))
        from_zh = ([k for k in master.keys if k not in texts and not master.derived(k, lang)]
                   if lang == "zh_TW" else [])
        out[lang] = {"own": own, "derived": derived, "fromZh": from_zh,
                     "missing": missing_keys(master, lang, texts)}
    return out


def print_problems(problems):
    for p in problems.items:
        print("l10n: " + p, file=sys.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--out")
    ap.add_argument("--stats", action="store_true",
                    help="print where each language's texts come from and how many it lacks")
    ap.add_argument("--todo", metavar="LANG",
                    help="list the keys LANG has no text for, with their English text, "
                         "placeholders and context")
    args = ap.parse_args()
    problems = Problems()
    master, langs, toolkit = load_all(args.src, problems)
    # The helpers work on a catalog that does not build yet: that is when they are needed.
    if args.todo:
        if args.todo not in langs:
            print("l10n: no such language %r" % args.todo, file=sys.stderr)
            return 1
        for k in missing_keys(master, args.todo, langs[args.todo]):
            ph = ", ".join("%s:%s" % (n, t["type"]) for n, t in master.placeholders[k])
            print("%s\t%s\t%s\t%s" % (k, json.dumps(master.text[k], ensure_ascii=False), ph,
                                      master.meta[k].get("context", "")))
        return 0
    if args.stats:
        for lang, c in coverage(master, langs).items():
            print("%-6s %4d own, %4d derived, %4d from zh, %4d missing of %d" % (
                lang, c["own"], c["derived"], len(c["fromZh"]), len(c["missing"]),
                len(master.keys)))
    for lang in LANGS:
        if lang != "en":
            check_language(master, lang, langs[lang], problems, args.src)
    if problems.items:
        print_problems(problems)
        print("l10n: %d problem(s); the catalog was not generated" % len(problems.items), file=sys.stderr)
        return 1
    if args.out:
        try:
            generate(master, langs, toolkit, args.out)
        except ValueError as e:
            print("l10n: %s" % e, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
