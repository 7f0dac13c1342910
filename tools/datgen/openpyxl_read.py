"""Reads every sheet of one workbook with openpyxl in read-only mode and
prints {"seconds", "rows", "maxrss_kib"} as JSON (for datx_bench)."""
import json
import resource
import sys
import time

import openpyxl


def main():
    path = sys.argv[1]
    start = time.perf_counter()
    with open(path, "rb") as f:  # a file object: openpyxl refuses the .dat extension by name
        wb = openpyxl.load_workbook(f, read_only=True)
        rows = 0
        for ws in wb.worksheets:
            for row in ws.iter_rows(values_only=True):
                rows += 1
        wb.close()
    seconds = time.perf_counter() - start
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "rows": rows, "maxrss_kib": rss}))


if __name__ == "__main__":
    main()
