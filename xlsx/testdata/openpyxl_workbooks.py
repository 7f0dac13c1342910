#!/usr/bin/env python3
"""Second-opinion workbooks for the reader tests.

  write DIR   writes a few workbooks with openpyxl into DIR and prints, as JSON,
              openpyxl's own reading of each (cells as the texts a spreadsheet
              shows, rows and cells trimmed after the last value).
  read FILE   prints openpyxl's reading of FILE with cell types kept
              (numbers as JSON numbers, texts as strings, empty as null).
  time FILE   reads every row of every sheet of FILE in read-only mode and
              prints the seconds it took, the number of rows and the peak
              resident size in KiB.
"""
import json
import os
import resource
import sys
import time

import openpyxl
from openpyxl.styles import Font


def shown(value):
    if value is None:
        return ""
    if value is True:
        return "TRUE"
    if value is False:
        return "FALSE"
    return str(value)


def trim(rows):
    out = [list(r) for r in rows]
    for r in out:
        while r and r[-1] == "":
            r.pop()
    while out and not out[-1]:
        out.pop()
    return out


def reading(path):
    # data_only: a formula reads as its cached value, as a spreadsheet shows it.
    wb = openpyxl.load_workbook(path, data_only=True)
    sheets = []
    for ws in wb.worksheets:
        rows = [[shown(c) for c in row] for row in ws.iter_rows(values_only=True)]
        merges = []
        for rng in ws.merged_cells.ranges:
            merges.append({"range": str(rng), "value": shown(ws.cell(rng.min_row, rng.min_col).value)})
        merges.sort(key=lambda m: m["range"])
        sheets.append({"name": ws.title, "rows": trim(rows), "merges": merges})
    return {"path": path, "sheets": sheets}


def typed(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    sheets = []
    for ws in wb.worksheets:
        rows = [list(row) for row in ws.iter_rows(values_only=True)]
        sheets.append({"name": ws.title, "rows": rows})
    return {"sheets": sheets}


def timed(path):
    start = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    rows = 0
    for ws in wb.worksheets:
        for _ in ws.iter_rows(values_only=True):
            rows += 1
    wb.close()
    seconds = time.perf_counter() - start
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {"seconds": seconds, "rows": rows, "maxrss_kib": rss}


def write_all(folder):
    paths = []

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Parameters"
    ws.append(["Index", "Name", "Default", "Min", "Enabled", "Note"])
    ws.append(["606400", "电机速度", -12, 0.5, True, "  padded "])
    ws.append(["607A00", "Position", 100, 2.25, False, None, "after a gap"])
    ws.append([])
    ws.append(["#DIV/0!", "=1+1", 1e-3, 123456789, "TRUE"])
    ws.cell(row=7, column=2, value="row 7")
    p = os.path.join(folder, "mixed.xlsx")
    wb.save(p)
    paths.append(p)

    wb = openpyxl.Workbook()
    info = wb.active
    info.title = "Info"
    info["A1"] = "version"
    zh = wb.create_sheet("DAT对应关系(ZH)")
    zh.append(["Num", "Template_Name", "Channel_Setting", None, "Sampling_Setting"])
    zh.append([None, None, "CH1", "CH2", "Time"])
    zh.append([1, "速度模板", "606C0020", "60780010", 16])
    zh.merge_cells("A1:A2")
    zh.merge_cells("B1:B2")
    zh.merge_cells("C1:D1")
    en = wb.create_sheet("Scope_AutoSettings")
    en["B2"] = "merged below"
    en.merge_cells("B2:C4")
    en.merge_cells("E1:F1")  # a merge over empty cells
    wb.move_sheet("Scope_AutoSettings", offset=-1)
    p = os.path.join(folder, "merges_zh.xlsx")
    wb.save(p)
    paths.append(p)

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sparse"
    ws["A1"] = "first"
    ws["Z30"] = "far"
    ws["AB100"] = 42
    ws["C3"].font = Font(bold=True)  # styled, no value
    ws["AC100"].font = Font(italic=True)
    ws.row_dimensions[120].height = 30
    p = os.path.join(folder, "sparse.xlsx")
    wb.save(p)
    paths.append(p)

    return [reading(p) for p in paths]


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        json.dump(write_all(sys.argv[2]), sys.stdout, ensure_ascii=False)
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        json.dump(typed(sys.argv[2]), sys.stdout, ensure_ascii=False)
    elif len(sys.argv) == 3 and sys.argv[1] == "time":
        json.dump(timed(sys.argv[2]), sys.stdout)
    else:
        sys.exit("usage: openpyxl_workbooks.py write DIR | read FILE | time FILE")


if __name__ == "__main__":
    main()
