#!/usr/bin/env python3
"""Writes the database files of older schema versions that the migration tests start from.

Each file is the version-30 schema (tests/fixtures/database/schema_v30.sql, which a test keeps equal to
what creation makes) minus what the upgrade steps after that version add, plus a few rows. Run it again
after a change of the schema and check in what it writes.
"""
import re
import sqlite3
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "database"
VERSIONS = [1, 2, 8, 10, 14, 25, 28, 29]

# What each upgrade step adds: tables (with their indexes) and columns.
TABLES = {
    3: ["quote_sync_state_records"],
    4: ["daily_account_valuation_records", "projection_state_records"],
    5: ["lot_records", "lot_disposal_records", "projection_keyframe_records", "holdings_snapshot_records",
        "snapshot_position_records", "import_run_records", "import_run_row_records"],
    6: ["projection_snapshot_records"],
    8: ["fx_conflict_records"],
    9: ["portfolio_records"],
    10: ["import_issue_records"],
    12: ["import_template_records", "fx_conflict_resolution_records"],
    14: ["snapshot_balance_records"],
    23: ["contribution_limit_records"],
    24: ["platform_records", "sync_state_records", "sync_outbox_records", "sync_entity_meta_records",
         "sync_tombstone_records", "sync_conflict_records", "sync_snapshot_records", "health_issue_ignore_records"],
    25: ["taxonomy_records", "taxonomy_category_records", "asset_taxonomy_assignment_records"],
    27: ["sync_applied_event_records"],
    28: ["widget_target_records"],
}
COLUMNS = {
    3: {"quote_records": ["open", "high", "low", "volume", "adj_close"],
        "asset_records": ["preferred_provider", "quote_mode", "isin"]},
    5: {"account_records": ["tracking_mode"],
        "asset_records": ["contract_multiplier", "option_type", "strike", "expiry", "underlying_asset_id",
                          "asset_class", "sector", "country"],
        "activity_records": ["source_record_id", "source_system", "metadata_json", "is_external", "fx_rate",
                             "activity_type_override", "needs_review"]},
    7: {"activity_records": ["is_user_modified"]},
    8: {"quote_records": ["is_adjusted", "adjustment_note"]},
    9: {"account_records": ["portfolio_id"]},
    12: {"account_records": ["meta_json"], "asset_records": ["provider_symbol"]},
    13: {"import_run_records": ["account_id"], "import_run_row_records": ["draft_json"]},
    14: {"daily_account_valuation_records": ["liability_balance", "liability_balance_base"]},
    16: {"asset_records": ["is_alternative"]},
    17: {"asset_records": ["purchase_price", "purchase_date", "sub_type", "linked_liability_id"]},
    18: {"activity_records": ["settlement_date"]},
    19: {"asset_records": ["cusip", "figi", "occ_symbol"]},
    20: {"portfolio_records": ["description", "color", "sort_order"]},
    21: {"asset_records": ["coupon_rate", "maturity_date", "face_value"]},
    22: {"asset_records": ["risk_category", "custom_group"]},
    24: {"account_records": ["platform_id", "account_number", "provider", "provider_account_id", "deleted_at"],
         "asset_records": ["deleted_at"], "activity_records": ["deleted_at"], "portfolio_records": ["deleted_at"],
         "quote_records": ["updated_at", "deleted_at"], "holdings_snapshot_records": ["updated_at", "deleted_at"],
         "snapshot_position_records": ["updated_at"], "snapshot_balance_records": ["updated_at"],
         "contribution_limit_records": ["deleted_at"]},
}
# Before version 26 these tables deleted their rows with the account.
CASCADE_BEFORE_26 = ["activity_records", "holdings_snapshot_records", "contribution_limit_records"]
TRIGGER_PARTS = "activity_records_source_group"  # the partial index that the trigger script makes
# Lookup indexes that the trigger script and every open make since version 30's databases were in use.
LATER_LOOKUPS = {"activity_records_idempotency_key", "lot_disposal_records_lot"}

ROWS = [
    ("app_kv", {"key": "ui.theme", "value": "dark", "updated_at": 1700000000}),
    ("portfolio_records", {"id": "p1", "name": "Main", "created_at": 1700000000, "updated_at": 1700000000}),
    ("account_records", {"id": "acc1", "name": "Broker", "type": "securities", "currency": "USD",
                         "created_at": 1700000000, "updated_at": 1700000000}),
    ("asset_records", {"id": "as1", "symbol": "AAPL", "name": "Apple", "instrument_type": "equity",
                       "quote_currency": "USD", "created_at": 1700000000, "updated_at": 1700000000}),
    ("asset_records", {"id": "as2", "symbol": "GOLD", "name": "Gold bar", "instrument_type": "other",
                       "quote_currency": "USD", "created_at": 1700000000, "updated_at": 1700000000}),
    ("activity_records", {"id": "act1", "account_id": "acc1", "asset_id": "as1", "type": "buy",
                          "activity_date": 1700000000, "quantity": "10", "unit_price": "150.25",
                          "currency": "USD", "created_at": 1700000000, "updated_at": 1700000000}),
    ("quote_records", {"id": "q1", "asset_id": "as1", "day": 19675, "close": "189.5", "currency": "USD",
                       "created_at": 1700000000}),
    ("lot_records", {"id": "lot1", "account_id": "acc1", "asset_id": "as1", "original_quantity": "10",
                     "remaining_quantity": "10", "cost_basis_account": "1502.5", "cost_basis_base": "1502.5",
                     "currency": "USD", "acquired_at": 1700000000, "created_at": 1700000000,
                     "updated_at": 1700000000}),
    ("holdings_snapshot_records", {"id": "hs1", "account_id": "acc1", "snapshot_date": 1700000000,
                                   "created_at": 1700000000}),
    ("contribution_limit_records", {"id": "cl1", "account_id": "acc1", "name": "IRA", "period_start": 1700000000,
                                    "period_end": 1730000000, "limit_amount": "7000", "currency": "USD",
                                    "created_at": 1700000000, "updated_at": 1700000000}),
    ("widget_target_records", {"id": "w1", "logical_id": "net-worth", "target_key": "goal",
                               "target_value": "1000000", "created_at": 1700000000, "updated_at": 1700000000}),
]


def statements(text):
    out, current = [], ""
    for line in text.splitlines(keepends=True):
        current += line
        if sqlite3.complete_statement(current):
            out.append(current.strip())
            current = ""
    return out


def split_top(body):
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(body):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(body[start:i].strip())
            start = i + 1
    parts.append(body[start:].strip())
    return parts


def table_at(sql, table, version):
    head, body = sql.split("(", 1)
    body = body.rstrip().rstrip(";").rstrip()[:-1]
    drop = {c for step, tables in COLUMNS.items() if step > version for c in tables.get(table, [])}
    defs = []
    for d in split_top(body):
        name = re.match(r'"([^"]+)"', d)
        if name and name.group(1) in drop:
            continue
        if table == "widget_target_records" and version < 29 and name:
            if name.group(1) in ("subject_key", "value_kind"):
                continue
            d = d.replace('"target_key"', '"target_type"')
        if table in CASCADE_BEFORE_26 and version < 26:
            d = d.replace("REFERENCES account_records (id) ON DELETE RESTRICT",
                          "REFERENCES account_records (id) ON DELETE CASCADE")
        defs.append(d)
    return head + "(" + ", ".join(defs) + ");"


def fixture(version, current):
    dropped_tables = {t for step, ts in TABLES.items() if step > version for t in ts}
    if version < 2:
        keep = {"app_kv"}
    out = [f"-- Schema version {version}: written by scripts/make_schema_fixtures.py", "PRAGMA foreign_keys = OFF;"]
    present = {}
    for sql in current:
        kind, name = re.match(r"CREATE (?:UNIQUE )?(TABLE|INDEX|TRIGGER) (\w+)", sql).groups()
        if kind == "TABLE":
            if name in dropped_tables or (version < 2 and name not in keep):
                continue
            out.append(table_at(sql, name, version))
            present[name] = None
        elif kind == "INDEX":
            table = re.search(r" ON (\w+)", sql).group(1)
            if table not in present or version < 2:
                continue
            if name == TRIGGER_PARTS and version < 16:
                continue
            if name in LATER_LOOKUPS and version < 30:
                continue
            if name == "widget_target_logical_subject_key" and version < 29:
                sql = 'CREATE UNIQUE INDEX widget_target_logical ON widget_target_records ("logical_id", "target_type");'
            out.append(sql)
        elif version >= 16:  # the triggers need is_alternative
            out.append(sql)
    if version < 4 and version >= 2:
        out.append("CREATE TABLE valuation_snapshot_records (id TEXT NOT NULL PRIMARY KEY, account_id TEXT NOT NULL, "
                   "date INTEGER NOT NULL, value TEXT NOT NULL);")
    db = sqlite3.connect(":memory:")
    db.executescript("\n".join(out))
    for table, row in ROWS:
        if table not in present:
            continue
        cols = {r[1] for r in db.execute(f"PRAGMA table_info({table})")}
        row = {("target_type" if k == "target_key" and "target_type" in cols else k): v for k, v in row.items()}
        row = {k: v for k, v in row.items() if k in cols}
        marks = ", ".join("?" for _ in row)
        db.execute(f"INSERT INTO {table} ({', '.join(row)}) VALUES ({marks})", list(row.values()))
        values = ", ".join("'" + v.replace("'", "''") + "'" if isinstance(v, str) else str(v) for v in row.values())
        out.append(f"INSERT INTO {table} ({', '.join(row)}) VALUES ({values});")
    out.append(f"PRAGMA user_version = {version};")
    return "\n\n".join(out) + "\n"


def main():
    current = statements((HERE / "schema_v30.sql").read_text())
    for v in VERSIONS:
        (HERE / f"schema_v{v}.sql").write_text(fixture(v, current))


if __name__ == "__main__":
    main()
