#!/usr/bin/env python3
"""Builds the English master catalog (src/l10n/app_en.json) from the key tables of a
catalog description written in Markdown.

Usage:
  scripts/l10n_extract.py KEY_TABLES.md [--out src/l10n/app_en.json] [--check]

Each key row reads `| \`key\` | placeholders | English text |`. The English text is a
sequence of "literal" and `placeholder` pieces joined by +, optionally followed by a note;
rows whose text is only described (toolkit labels, a role) take their wording from the
tables below. With --check the existing master is compared with a fresh extraction
(keys, order, texts and placeholder signatures) and the differences are listed.

The master's metadata beyond text and placeholders (shared texts, toolkit labels, words
that must survive translation, keys added for other screens) is kept in the tables of
this script so that a re-extraction reproduces the committed file exactly.
"""
import argparse
import collections
import json
import re
import sys

# English wording of the toolkit's standard labels (same table as src/l10n/toolkit_labels.json).
TOOLKIT_KINDS = [
    ("the cancel-button label", "cancel"),
    ("the close-button tooltip", "close"),
    ("the delete-button label", "delete"),
    ("the copy-button label", "copy"),
    ("the paste-button label", "paste"),
    ("the select-all button label", "selectAll"),
    ("the select-all label", "selectAll"),
    ("the refresh indicator's label", "refresh"),
    ("the refresh label", "refresh"),
    ("the label for the current date (today)", "today"),
    ("the label for collapsing an expanded tile", "collapse"),
    ("the date picker's next-month tooltip", "nextMonth"),
    ("the date picker's previous-month tooltip", "previousMonth"),
    ("the label of an unselected radio button", "radioUnselected"),
    ("the date-range picker's label for a range not yet chosen", "dateRange"),
]
TOOLKIT_ENGLISH = {
    "cancel": "Cancel", "close": "Close", "delete": "Delete", "copy": "Copy", "paste": "Paste",
    "selectAll": "Select all", "refresh": "Refresh", "today": "Today", "collapse": "Collapse",
    "nextMonth": "Next month", "previousMonth": "Previous month",
    "radioUnselected": "Not selected", "dateRange": "Date Range",
}

# Keys whose English text the tables describe only by role.
ENGLISH_BY_ROLE = {
    "dashboardHoldingsWeightDetailShare": "Share",
    "settingsAccountLoginSubtitle": "Sign in and sync across devices",
    "taxonomyMoveUp": "Move up",
    "taxonomyMoveDown": "Move down",
    "importDelimiterPipe": "Pipe (|)",
}

# Words that every language keeps unchanged inside the text of a key.
MUST_CONTAIN = {
    "cloudSyncDeleteAccountConfirmLabel": ["HJFVIG_ICDZH"],
    "developerDeleteLocalDataConfirmLabel": ["SACSEA_NTUSA"],
    "pinLength": ["6"],
    "supportMessage": ["24"],
    "developerPinHint": ["4"],
    "developerPinMessage": ["4"],
    "cloudSyncRecoveryWarning": ["24"],
    "cloudSyncRecoveryImportHint": ["24"],
    "dashboardQuickFunctionsMaxSelected": ["4"],
    "mailTooLargeMessage": ["256"],
    "importFileTooLarge": ["20"],
}

# Keys whose texts in the other languages are those of another key (per language where
# they differ). "*" is every language not listed. English stays the key's own text.
ALIASES = {
    # the catalog's own equalities
    "typeCrypto": "instrumentsCrypto",
    "instrumentsOther": "typeOther",
    "settingsThemeSystem": "languageSystem",
    "pinIncorrect": "developerPinInvalid",
    "assetsNewAsset": "activityNewAsset",
    # keys that other screens name, with the texts they share
    "activityAdd": {"zh": "experimentalModuleActivity", "zh_TW": "experimentalModuleActivity",
                    "*": "dashboardQuickAddAction"},
    "commonSave": "widgetTargetsSave",
    "platformsNameRequired": "accountSignInRequired",
    "activityAccount": "activityFilterAccount",
    "commonAccount": "activityFilterAccount",
    "activitySubtypeNone": "commonNone",
    "commonAmount": "widgetTargetsTypeAmount",
    "activityCharges": "reportsCharges",
    "activityQuantity": {"zh": "widgetTargetsTypeCount", "zh_TW": "widgetTargetsTypeCount",
                         "ru": "widgetTargetsTypeCount", "ja": "widgetTargetsTypeCount",
                         "*": "dashboardHoldingsQuantity"},
    "commonQuantity": {"zh": "widgetTargetsTypeCount", "zh_TW": "widgetTargetsTypeCount",
                       "ru": "widgetTargetsTypeCount", "ja": "widgetTargetsTypeCount",
                       "*": "dashboardHoldingsQuantity"},
    "activityUnitPrice": "widgetTargetsKindPrice",
    "activityChargeLabel": {"zh": "commonName", "zh_TW": "commonName", "ru": "commonName",
                            "*": "holdingsLabel"},
    "commonCannotUndo": "settingsLogClearConfirmMessage",
    "activityNoAccountsTitle": "importNoAccountsTitle",
    "accountsTitle": {"zh": "activityFilterAccount", "zh_TW": "activityFilterAccount",
                      "ko": "activityFilterAccount", "ja": "activityFilterAccount",
                      "*": "exportDatasetAccounts"},
    "accountsEmptyTitle": "dashboardNoAccountsTitle",
    "accountsUnarchive": {"ru": "exportRestoreAction", "it": "exportRestoreAction",
                          "fr": "exportRestoreAction", "*": "exportSectionRestore"},
    "commonCurrency": "widgetTargetsCurrency",
    "accountsTrackingHoldings": "exportDatasetHoldings",
    "accountsProviderLabel": "platformsProvider",
    "taxonomyKindRisk": "dashboardHoldingsRisk",
    "portfolioCash": {"fr": "dashboardCash", "*": "typeCash"},
    "holdingsEntryCash": {"fr": "dashboardCash", "*": "typeCash"},
    "portfolioIncome": "exportDatasetIncome",
    "quoteAsset": {"zh": "reportsAssets", "zh_TW": "reportsAssets", "*": "activityAsset"},
    "activityFee": {"zh": "reportsChargeFee", "zh_TW": "reportsChargeFee", "ko": "reportsChargeFee",
                    "ja": "reportsChargeFee", "fr": "reportsChargeFee", "*": "typeFee"},
    "activityTax": {"zh": "reportsChargeTax", "zh_TW": "reportsChargeTax", "ko": "reportsChargeTax",
                    "ja": "reportsChargeTax", "*": "typeTax"},
    # labels of the import's run details and row editor
    "importDelimiterAuto": "importDateFormatAuto",
    "importDelimiterComma": "importDecimalComma",
    "importResultDone": "commonDone",
    "importPhaseDone": "importResultTitle",
    "holdingsCost": "portfolioCost",
    "exportSqliteRestoreButton": "exportRestorePickButton",
    "exportEncryptedButton": "exportJsonButton",
    # labels that the holdings and data overview screens share
    "dashboardDataOverviewMetricNetWorth": "dashboardNetWorth",
    "dashboardDataOverviewNoAccounts": "dashboardMonthlyFlowNoAccounts",
    "dashboardDataOverviewGroupHoldings": "portfolioTitle",
    "dashboardDataOverviewMetricCash": {"fr": "dashboardCash", "*": "typeCash"},
    "dashboardDataOverviewMetricUnrealizedPnl": "dashboardHoldingsUnrealized",
    "dashboardDataOverviewAmount": "widgetTargetsTypeAmount",
    "commonCash": {"fr": "dashboardCash", "*": "typeCash"},
    "holdingsEntryAmount": "widgetTargetsTypeAmount",
    "holdingsEntryAccount": "activityFilterAccount",
    "holdingsQuantity": "dashboardHoldingsQuantity",
    "holdingsEntryKindAsset": "activityAsset",
    "holdingsEntryKindLiability": "instrumentsLiability",
    "holdingsSnapshotsTitle": "exportDatasetHoldings",
    # equal texts with a language of their own (null: that language has its own text)
    "cloudSyncRetry": {"ko": None, "*": "commonRetry"},
    "experimentalModuleImport": {"ja": None, "*": "importTitle"},
    "developerWidgetTargets": {"zh": None, "zh_TW": None, "*": "widgetTargetsTitle"},
    "realizedGainsDetails": {"zh": None, "zh_TW": None, "*": "realizedGainsCount"},
    "commonUnexpectedError": {"zh": None, "*": "failureUnknown"},
}

# Toolkit labels of keys that the tables do not mark themselves.
EXTRA_TOOLKIT = {
    "commonDelete": "delete",
    "commonCancel": "cancel",
    "portfolioToday": "today",
}

# Keys that other screens name and the key tables lack: (key, English text).
EXTRA_KEYS = [
    ("activityAdd", "Add transaction"),
    ("platformsNameRequired", "Required"),
    ("commonAccount", "Account"),
    ("activitySubtypeNone", "None"),
    ("commonAmount", "Amount"),
    ("commonQuantity", "Quantity"),
    ("activityUnitPrice", "Price"),
    ("accountsUnarchive", "Restore"),
    ("accountsProviderLabel", "Provider"),
    ("portfolioCash", "Cash"),
    ("portfolioIncome", "Income"),
    ("portfolioToday", "Today"),
    ("quoteAsset", "Asset"),
    ("exportSqliteRestoreButton", "Choose file"),
    ("exportEncryptedButton", "Export"),
]
EXTRA_CONTEXT = "Keys named by other screens"

ROW = re.compile(r"^\| `([a-z][A-Za-z0-9]*)` \| (.*?) \| (.*) \|$")
PLACEHOLDER = re.compile(r"`([a-z][A-Za-z0-9]*)`\s*(?::\s*|\()?\s*(integer|text|any value)")
TOKEN = re.compile(r'\s*(?:"([^"]*)"|`([a-z][A-Za-z0-9]*)`|(a double-quote character))\s*')


def parse_placeholders(cell):
    cell = cell.strip()
    if cell == "none":
        return collections.OrderedDict()
    out = collections.OrderedDict()
    for name, kind in PLACEHOLDER.findall(cell):
        out[name] = {"integer": "integer", "text": "text", "any value": "any"}[kind]
    if not out:
        raise ValueError("unreadable placeholders: " + cell)
    return out


def unescape(literal):
    return literal.replace("\\n", "\n")


def parse_text(cell):
    """Returns (pieces, note). Pieces are ("lit", s) or ("arg", name)."""
    pieces = []
    pos = 0
    expect_piece = True
    while pos < len(cell):
        if expect_piece:
            m = TOKEN.match(cell, pos)
            if not m:
                break
            lit, arg, dq = m.groups()
            if lit is not None:
                pieces.append(("lit", unescape(lit)))
            elif arg is not None:
                pieces.append(("arg", arg))
            else:
                pieces.append(("lit", '"'))
            pos = m.end()
            expect_piece = False
        else:
            m = re.compile(r"\s*\+\s*").match(cell, pos)
            if not m:
                break
            pos = m.end()
            expect_piece = True
    return pieces, cell[pos:].strip()


def to_message(pieces, placeholders):
    out = []
    for kind, value in pieces:
        if kind == "lit":
            out.append(value)
        else:
            if value not in placeholders:
                raise ValueError("undeclared placeholder " + value)
            out.append("{" + value + "}")
    return "".join(out)


def toolkit_kind(note):
    for phrase, kind in TOOLKIT_KINDS:
        if phrase in note:
            return kind
    return None


def extract(path):
    entries = collections.OrderedDict()
    part = None
    context = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# Part "):
                part = line.split(":", 1)[1].strip()
                context = None
                continue
            if line.startswith("**") and line.endswith("**"):
                context = line.strip("*")
                continue
            m = ROW.match(line)
            if not m or part is None or line.startswith("| `AppLocalizations"):
                continue
            key, ph_cell, text_cell = m.groups()
            if key in entries:
                raise ValueError("duplicate key " + key)
            placeholders = parse_placeholders(ph_cell)
            pieces, note = parse_text(text_cell)
            meta = collections.OrderedDict()
            meta["context"] = part + (" / " + context if context else "")
            kind = toolkit_kind(note) if "toolkit label" in note or not pieces else None
            if kind:
                meta["toolkitLabel"] = kind
            if key in ENGLISH_BY_ROLE:
                text = ENGLISH_BY_ROLE[key]
            elif pieces:
                text = to_message(pieces, placeholders)
            elif kind:
                text = TOOLKIT_ENGLISH[kind]
            else:
                raise ValueError("no English text for " + key + ": " + text_cell)
            used = set(re.findall(r"\{([a-zA-Z0-9]+)\}", text))
            if used != set(placeholders):
                raise ValueError("placeholder mismatch in " + key)
            if re.search(r"same in all languages\)?$", note) and "except" not in note:
                meta["sameInAllLanguages"] = True
            if placeholders:
                meta["placeholders"] = collections.OrderedDict(
                    (n, {"type": t}) for n, t in placeholders.items())
            entries[key] = (text, meta)
    return entries


def finish(entries):
    for key, english in EXTRA_KEYS:
        if key in entries:
            raise ValueError("extra key already present: " + key)
        entries[key] = (english, collections.OrderedDict([("context", EXTRA_CONTEXT)]))
    for key, kind in EXTRA_TOOLKIT.items():
        entries[key][1]["toolkitLabel"] = kind
    for key, words in MUST_CONTAIN.items():
        text, meta = entries[key]
        for w in words:
            if w not in text:
                raise ValueError(key + " lacks " + w)
        meta["mustContain"] = words
    for key, target in ALIASES.items():
        targets = target.values() if isinstance(target, dict) else [target]
        for t in targets:
            if t is not None and t not in entries:
                raise ValueError("alias of " + key + " names unknown key " + t)
        main_target = target.get("*") if isinstance(target, dict) else target
        for t in [main_target]:
            if t is not None and entries[t][0] != entries[key][0]:
                print("note: %s (%r) shares texts with %s (%r)" % (key, entries[key][0], t, entries[t][0]),
                      file=sys.stderr)
        entries[key][1]["textsOf"] = target
    master = collections.OrderedDict()
    master["@@locale"] = "en"
    for key, (text, meta) in entries.items():
        master[key] = text
        master["@" + key] = meta
    return master


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tables")
    ap.add_argument("--out", default="src/l10n/app_en.json")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    entries = extract(args.tables)
    table_count = len(entries)
    master = finish(entries)
    keys = [k for k in master if not k.startswith("@")]
    print("keys in tables: %d, with added keys: %d" % (table_count, len(keys)), file=sys.stderr)
    if args.check:
        with open(args.out, encoding="utf-8") as f:
            current = json.load(f, object_pairs_hook=collections.OrderedDict)
        cur_keys = [k for k in current if not k.startswith("@")]
        problems = 0
        if cur_keys != keys:
            missing = [k for k in keys if k not in current]
            extra = [k for k in cur_keys if k not in master]
            print("order or set differs; missing %s extra %s" % (missing, extra))
            problems += 1
        for k in keys:
            if k in current and current[k] != master[k]:
                print("text of %s: %r != %r" % (k, current[k], master[k]))
                problems += 1
            cp = current.get("@" + k, {}).get("placeholders", {})
            mp = master["@" + k].get("placeholders", {})
            if json.dumps(cp) != json.dumps(mp):
                print("placeholders of %s differ" % k)
                problems += 1
        print("%d differences" % problems)
        return 1 if problems else 0
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(master, f, ensure_ascii=False, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
