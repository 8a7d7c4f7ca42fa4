#!/usr/bin/env python3
"""Writes seed corpora for the URL targets from the WPT data: make_seeds.py <wpt dir> <out dir>.

url: a flag byte (0: no base, 1: "base\\ninput"), then the text. url_pattern: a flag byte
(1: ignore case, 2: use the base), then "pattern\\nurl[\\nbase]". Existing files are kept.
"""
import hashlib
import json
import os
import sys


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)


def as_url(value):
    if isinstance(value, str):
        return value
    if isinstance(value, dict):
        text = value.get("protocol", "https") + "://"
        text += value.get("hostname", "example.com")
        if value.get("port"):
            text += ":" + value["port"]
        text += value.get("pathname", "/")
        if value.get("search"):
            text += "?" + value["search"]
        if value.get("hash"):
            text += "#" + value["hash"]
        return text
    return None


def main():
    wpt, out = sys.argv[1], sys.argv[2]
    if not os.path.isdir(wpt):
        print(f"make_seeds: no WPT data at {wpt}; the URL targets start from their checked-in seeds")
        return
    with open(os.path.join(wpt, "urltestdata.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if not isinstance(case, dict) or "input" not in case:
                continue
            text = case["input"].encode("utf-8", "surrogatepass")
            base = case.get("base")
            if base is None:
                write(os.path.join(out, "url"), b"\x00" + text)
            else:
                write(os.path.join(out, "url"),
                      b"\x01" + base.encode("utf-8", "surrogatepass") + b"\n" + text)
    with open(os.path.join(wpt, "urlpatterntestdata.json"), encoding="utf-8") as f:
        for case in json.load(f):
            pattern = case.get("pattern") or []
            if not pattern:
                continue
            text = as_url(pattern[0])
            if text is None:
                continue
            base = pattern[1] if len(pattern) > 1 and isinstance(pattern[1], str) else None
            inputs = case.get("inputs") or [""]
            url = as_url(inputs[0]) or ""
            flags = 0
            data = text + "\n" + url
            if base is not None:
                flags |= 2
                data += "\n" + base
            write(os.path.join(out, "url_pattern"),
                  bytes([flags]) + data.encode("utf-8", "surrogatepass"))


main()
