#!/usr/bin/env python3
"""Reads a workbook with openpyxl, a reader of its own, and prints every sheet's cells as JSON:
{"sheets": [{"name": ..., "frozen": "A2", "filter": "A1:N5", "rows": [[cell, ...], ...]}]}
where a cell is null when empty, else {"type": "datetime" | "number" | "text" | "bool", "value": ...,
"format": the number format, "marked": true when it has a fill}."""
import datetime
import json
import sys

import openpyxl


def cell_json(cell):
    value = cell.value
    if value is None:
        return None
    if isinstance(value, datetime.datetime):
        kind, value = "datetime", value.isoformat()
    elif isinstance(value, datetime.date):
        kind, value = "datetime", datetime.datetime(value.year, value.month, value.day).isoformat()
    elif isinstance(value, bool):
        kind = "bool"
    elif isinstance(value, (int, float)):
        kind = "number"
    else:
        kind, value = "text", str(value)
    fill = cell.fill
    marked = bool(fill is not None and fill.fill_type not in (None, "none"))
    return {"type": kind, "value": value, "format": cell.number_format, "marked": marked}


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    sheets = []
    for sheet in book.worksheets:
        rows = [[cell_json(c) for c in row] for row in sheet.iter_rows()]
        sheets.append({
            "name": sheet.title,
            "frozen": sheet.freeze_panes,
            "filter": sheet.auto_filter.ref,
            "rows": rows,
        })
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
