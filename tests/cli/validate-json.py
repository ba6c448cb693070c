"""Validates nasfinder-cli JSON output against the row schema.

    validate-json.py SCHEMA FILE

FILE holds either one JSON array of rows (--json) or one row a line (--watch
--json). Exits 0 when every row is valid, 1 (with the errors) otherwise.
"""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
text = open(sys.argv[2], encoding="utf-8").read()
try:
    rows = json.loads(text)
except json.JSONDecodeError:
    rows = [json.loads(line) for line in text.splitlines() if line.strip()]
if isinstance(rows, dict):
    rows = [rows]
validator = jsonschema.Draft202012Validator(schema)
errors = [f"row {n}: {e.message}" for n, row in enumerate(rows) for e in validator.iter_errors(row)]
if not rows:
    errors.append("no rows")
print("\n".join(errors) or f"{len(rows)} rows valid")
sys.exit(1 if errors else 0)
