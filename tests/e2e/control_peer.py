#!/usr/bin/env python3
"""A scripted control program for the end-to-end tests.

Answers every batch request (".brq") in TO_DIR, once, with a first evidence
(".be1": the request plus "Batch_Evidence1" with every requested weight
dosed) and then a second evidence (".be2": plus "Batch_Evidence2" with a
consistency), each written under a temporary name and renamed, into
FROM_DIR. Appends one line per answer to LOG: the request's name and the
value of the shared-memory water correction at that moment (read with
VEMOCTL). Runs until killed.
"""
import os
import subprocess
import sys
import time


def section_items(text, section):
    items, inside = [], False
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("["):
            inside = s == "[" + section + "]"
        elif inside and "=" in s:
            k, v = s.split("=", 1)
            items.append((k.strip(), v.strip()))
    return items


def write_renamed(path, text):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(text.encode("cp1250"))
    os.rename(tmp, path)


def answer(to_dir, from_dir, name, vemoctl):
    with open(os.path.join(to_dir, name), "rb") as f:
        text = f.read().decode("cp1250")
    request = dict(section_items(text, "Batch_Request"))
    stamp = time.strftime("Date=%d.%m.%Y\nTime=%H:%M:%S\n")
    weights = "".join(f"{k}={v}\n" for k, v in section_items(text, "Batch_Request")
                      if k.endswith("_Weight") and v)
    be1 = text.rstrip("\n") + "\n\n[Batch_Evidence1]\n" + stamp + weights
    stem = os.path.join(from_dir, name[:-4])
    wc = subprocess.run([vemoctl, "get", "MEMSH_MA_Water_Correction"],
                        capture_output=True, text=True).stdout.strip()
    write_renamed(stem + ".be1", be1)
    time.sleep(0.2)
    be2 = be1 + "\n[Batch_Evidence2]\n" + stamp + "Consistency=42.0\nVolume=" + \
        request.get("Volume", "") + "\n"
    write_renamed(stem + ".be2", be2)
    return wc


def main():
    to_dir, from_dir, log, vemoctl = sys.argv[1:5]
    answered = set()
    while True:
        for name in sorted(os.listdir(to_dir)):
            if name.endswith(".brq") and name not in answered:
                wc = answer(to_dir, from_dir, name, vemoctl)
                answered.add(name)
                with open(log, "a") as f:
                    f.write(f"{name} {wc}\n")
        time.sleep(0.05)


if __name__ == "__main__":
    main()
