#!/usr/bin/python3
"""Independent property-list reader and writer for the interoperability tests (Python's plistlib).

  plist_interop.py dump <file>                  prints the file's tree as typed JSON
  plist_interop.py write <json-file> <out> xml|binary
                                                writes the typed JSON tree as a property list

Typed JSON: {"t": "dict", "items": [[key, node], ...]}, {"t": "array", "items": [node, ...]},
scalars {"t": "string"|"integer"|"real"|"boolean"|"data"|"date", "v": text}; data as Base64,
dates as YYYY-MM-DDTHH:MM:SSZ (with .ffffff before the Z when there is a fraction of a second),
reals by repr, booleans "true"/"false".
"""
import base64
import datetime
import json
import plistlib
import sys


def to_typed(value):
    if isinstance(value, dict):
        return {"t": "dict", "items": [[k, to_typed(v)] for k, v in value.items()]}
    if isinstance(value, list):
        return {"t": "array", "items": [to_typed(v) for v in value]}
    if isinstance(value, bool):
        return {"t": "boolean", "v": "true" if value else "false"}
    if isinstance(value, int):
        return {"t": "integer", "v": str(value)}
    if isinstance(value, float):
        return {"t": "real", "v": repr(value)}
    if isinstance(value, bytes):
        return {"t": "data", "v": base64.b64encode(value).decode("ascii")}
    if isinstance(value, datetime.datetime):
        # strftime writes years below 1000 without leading zeros
        text = "%04d-%02d-%02dT%02d:%02d:%02d" % (
            value.year, value.month, value.day, value.hour, value.minute, value.second)
        if value.microsecond:
            text += (".%06d" % value.microsecond).rstrip("0")
        return {"t": "date", "v": text + "Z"}
    return {"t": "string", "v": value}


def from_typed(node):
    t = node["t"]
    if t == "dict":
        return {k: from_typed(v) for k, v in node["items"]}
    if t == "array":
        return [from_typed(v) for v in node["items"]]
    v = node["v"]
    if t == "boolean":
        return v == "true"
    if t == "integer":
        return int(v)
    if t == "real":
        return float(v)
    if t == "data":
        return base64.b64decode(v)
    if t == "date":
        d, t = v.rstrip("Z").split("T")
        t, _, fraction = t.partition(".")
        micro = int((fraction + "000000")[:6])
        return datetime.datetime(*[int(x) for x in d.split("-") + t.split(":")], micro)
    return v


def main():
    if sys.argv[1] == "dump":
        with open(sys.argv[2], "rb") as f:
            tree = plistlib.load(f)
        sys.stdout.write(json.dumps(to_typed(tree), ensure_ascii=False))
    elif sys.argv[1] == "write":
        with open(sys.argv[2], encoding="utf-8") as f:
            tree = from_typed(json.load(f))
        fmt = plistlib.FMT_BINARY if sys.argv[4] == "binary" else plistlib.FMT_XML
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(tree, f, fmt=fmt, sort_keys=False)
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
