#!/usr/bin/python3
"""Reads the Linux programs' machine output with independent parsers and
prints what it found, one line per record or sample, for the tests to compare.

  check_output.py json FILE   every line one JSON object (json module)
  check_output.py csv FILE    a header, then rows (csv module)
  check_output.py prom FILE   a node-exporter textfile (prometheus_client's parser)

Records print as "STATUS GAIN CYCLES LUX CH0 CH1" (LUX "-" when null). Any
departure from the format is a message on stderr and exit status 1.
"""
import csv
import json
import re
import sys

FIELDS = ["time", "lux", "ch0", "ch1", "gain", "cycles", "status"]
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
GAINS = {"1x", "8x", "16x", "111x"}
STATUSES = {"ok", "saturated", "bus_fault"}


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def check_record(where, record):
    if list(record) != FIELDS:
        fail(f"{where}: fields {list(record)}, expected {FIELDS}")
    if not TIME.fullmatch(record["time"]):
        fail(f"{where}: time {record['time']!r}")
    if record["status"] not in STATUSES or record["gain"] not in GAINS:
        fail(f"{where}: status {record['status']!r}, gain {record['gain']!r}")
    if (record["lux"] is None) != (record["status"] != "ok"):
        fail(f"{where}: lux {record['lux']!r} with status {record['status']}")
    lux = "-" if record["lux"] is None else f"{float(record['lux']):.3f}"
    print(record["status"], record["gain"], int(record["cycles"]), lux, int(record["ch0"]), int(record["ch1"]))


def check_json(text):
    lines = text.split("\n")
    if lines[-1] != "":
        fail("the last line is not whole")
    for number, line in enumerate(lines[:-1], 1):
        record = json.loads(line)
        for key in ("ch0", "ch1", "cycles"):
            if not isinstance(record.get(key), int):
                fail(f"line {number}: {key} is not a whole number")
        if record.get("lux") is not None and not isinstance(record["lux"], (int, float)):
            fail(f"line {number}: lux is not a number")
        check_record(f"line {number}", record)


def check_csv(text):
    if text and not text.endswith("\n"):
        fail("the last line is not whole")
    reader = csv.DictReader(text.splitlines())
    if text and reader.fieldnames != FIELDS:
        fail(f"header {reader.fieldnames}")
    for number, row in enumerate(reader, 2):
        if row["lux"] == "":
            row["lux"] = None
        check_record(f"line {number}", dict(row))


def check_prom(text):
    from prometheus_client.parser import text_string_to_metric_families

    for family in text_string_to_metric_families(text):
        print("TYPE", family.name, family.type)
        for sample in family.samples:
            labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
            print(f"{sample.name}{{{labels}}} {sample.value}")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    {"json": check_json, "csv": check_csv, "prom": check_prom}[mode](text)


if __name__ == "__main__":
    main()
