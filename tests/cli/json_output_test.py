#!/usr/bin/env python3
"""--json as a script reads it: every line parsed by Python's json module,
one object per file searched (and per link to a folder) in walk order, then
the summary, against the same sweep's report for people."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
SAMPLE = sys.argv[2]  # a program with one find, at offset 54
FIND = 54


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def run(*params):
    done = subprocess.run([PROGRAM, *params], capture_output=True, check=False)
    return done.returncode, done.stdout


def make_tree(root):
    """A tree with one file of each kind; returns the expected records in walk order."""
    os.makedirs(os.path.join(root, "sub"))
    shutil.copy(SAMPLE, os.path.join(root, "A.COM"))
    shutil.copy(SAMPLE, os.path.join(root, "sub", "OLD.COM"))
    if run(os.path.join(root, "sub", "OLD.COM"))[0] != 0:
        fail("the repair of sub/OLD.COM failed")
    with open(os.path.join(root, "plain.txt"), "wb") as out:
        out.write(b"nothing here\n")
    odd = os.path.join(root.encode(), b"odd\xff.com")
    shutil.copy(SAMPLE, odd)
    os.symlink("sub", os.path.join(root, "sublink"))
    return [
        ("A.COM", "repaired", [FIND], []),
        (b"odd\xff.com", "repaired", [FIND], []),
        ("plain.txt", "nothing_found", [], []),
        ("sub/OLD.COM", "already_repaired", [], [FIND]),
        ("sublink", "link_not_followed", None, None),
    ]


def name_of(path_object):
    if "text" in path_object:
        return path_object["text"].encode()
    return base64.b64decode(path_object["bytes"], validate=True)


def main():
    work = tempfile.mkdtemp()
    try:
        root = os.path.join(work, "tree")
        expected = make_tree(root)
        missing = os.path.join(work, "missing.com")
        before = {}
        for folder, _, files in os.walk(root.encode()):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    before[path] = f.read()

        code, out = run("-r", "-n", "--json", root, missing)
        if code != 1:
            fail(f"the check with a missing file ended with {code}, not 1")
        if b"\r" in out or not out.endswith(b"\n"):
            fail("JSON Lines end with LF alone")
        records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        files, summary = records[:-1], records[-1]
        if any(record.get("type") != "file" for record in files):
            fail(f"every object but the last is a file's: {files}")
        if len(files) != len(expected) + 1:
            fail(f"{len(files)} file objects for {len(expected) + 1} files: {records}")
        for record, (name, outcome, fragments, repaired) in zip(files, expected):
            want = os.path.join(root.encode(), name if isinstance(name, bytes) else name.encode())
            if name_of(record["path"]) != want:
                fail(f"{record['path']} where {want!r} was expected")
            if isinstance(name, bytes) and "bytes" not in record["path"]:
                fail("a name that is not UTF-8 is given as bytes")
            would = outcome.replace("repaired", "would_repair") if outcome == "repaired" else outcome
            if record["outcome"] != would:
                fail(f"{name!r}: outcome {record['outcome']}, not {would}")
            if fragments is None:
                if set(record) != {"type", "path", "outcome"}:
                    fail(f"{name!r}: a link not followed has no other keys: {record}")
                continue
            if [f["offset"] for f in record["fragments"]] != fragments:
                fail(f"{name!r}: fragments {record['fragments']}")
            if any(f["change"] != "would_repair" for f in record["fragments"]):
                fail(f"{name!r}: a check says each find would be repaired")
            if [c["offset"] for c in record["already_repaired"]] != repaired:
                fail(f"{name!r}: already repaired {record['already_repaired']}")
        last = files[-1]
        if name_of(last["path"]) != missing.encode() or last["outcome"] != "failed":
            fail(f"the missing file: {last}")
        if last["error"]["step"] != "opening" or not last["error"]["reason"]:
            fail(f"the missing file's error names its step and reason: {last['error']}")
        want_summary = {"files": 5, "changed": 2, "fragments": 2, "already_repaired": 1,
                        "packed": 0, "failed": 1, "outside_image_files": 0, "dry_run": True,
                        "undo": False}
        if summary != {"type": "summary", "summary": want_summary}:
            fail(f"summary {summary}")
        for path, data in before.items():
            with open(path, "rb") as f:
                if f.read() != data:
                    fail(f"the check changed {path!r}")

        # The repair itself, and the report for people says the same.
        code, out = run("-r", "--json", root)
        summary = json.loads(out.decode().splitlines()[-1])["summary"]
        if code != 0 or summary["changed"] != 2 or summary["dry_run"]:
            fail(f"the repair: exit {code}, {summary}")
        code, text = run("-r", "-n", root)
        if b"4 files searched: 0 would be repaired (0 fragments)\r\n3 already repaired" not in text:
            fail(f"after the repair the report for people says {text!r}")
        code, out = run("-r", "-n", "--json", root)
        outcomes = [json.loads(line)["outcome"] for line in out.decode().splitlines()[:-1]]
        if outcomes != ["already_repaired", "already_repaired", "nothing_found", "already_repaired",
                        "link_not_followed"]:
            fail(f"after the repair: {outcomes}")
        check_delays(os.path.join(work, "delays"))
    finally:
        shutil.rmtree(work)


def check_delays(root):
    """--fix-delay in `change`: each copy's delays mended, would be, or not."""
    os.makedirs(root)
    shutil.copy(SAMPLE, os.path.join(root, "A.COM"))
    shutil.copy(SAMPLE, os.path.join(root, "B.COM"))
    shutil.copy(SAMPLE, os.path.join(root, "C.COM"))
    if run(os.path.join(root, "B.COM"))[0] != 0:
        fail("the repair of B.COM failed")
    with open(SAMPLE, "rb") as f:
        other = bytearray(f.read())
    delay = other.find(bytes([0x8B, 0xDC, 0x36, 0x8B, 0x4F, 0x04]))
    other[delay + 7] ^= 1  # Delay's own bytes differ: not the library's Delay
    with open(os.path.join(root, "C.COM"), "wb") as f:
        f.write(other)
    changes = {"A.COM": ("fragments", "would_mend", "mended"),
               "B.COM": ("already_repaired", "would_mend", "mended"),
               "C.COM": ("fragments", "would_repair_delays_not_mended",
                         "repaired_delays_not_mended")}
    for dry_run in (True, False):
        params = ["-r", "--json", "--fix-delay", root]
        code, out = run(*(params + ["-n"] if dry_run else params))
        if code != 0:
            fail(f"--fix-delay ended with {code}")
        records = [json.loads(line) for line in out.decode().splitlines()[:-1]]
        for record in records:
            name = os.path.basename(name_of(record["path"]).decode())
            key, would, done = changes[name]
            copies = record[key]
            want = would if dry_run else done
            if [c["offset"] for c in copies] != [FIND] or copies[0]["change"] != want:
                fail(f"{name} with --fix-delay{' -n' if dry_run else ''}: {record}")
    code, out = run("-r", "--json", root)
    records = [json.loads(line) for line in out.decode().splitlines()[:-1]]
    mended = [r["already_repaired"][0]["change"] for r in records
              if os.path.basename(name_of(r["path"])) != b"C.COM"]
    if code != 0 or mended != ["already_mended", "already_mended"]:
        fail(f"the mended copies without --fix-delay: {records}")


main()
