#!/usr/bin/python3
# How often the message reader agrees with Python's email package and with GMime on a folder of
# mail files: mime_agreement.py DIR [BUILD] [-v]. A file agrees with a reader when the subject,
# the From, To and Cc mailboxes, the date, the Message-ID and every leaf part (type, charset,
# file name, disposition, Content-ID, size and SHA-256 of the decoded bytes) are the same.
# A message/rfc822 part is compared by its type only: each reader writes it out in its own way.
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
args = [a for a in sys.argv[1:] if a != "-v"]
verbose = "-v" in sys.argv
folder = args[0]
build = args[1] if len(args) > 1 else os.path.join(here, "..", "build", "release")
files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f)))


def lines(command):
    out = subprocess.run(command + files, capture_output=True).stdout.decode("utf-8", "replace")
    result = {}
    for line in out.splitlines():
        try:
            item = json.loads(line)
        except ValueError:
            continue
        result[item["file"]] = item
    return result


def norm_text(value):
    return " ".join((value or "").split())


def norm_id(value):
    return (value or "").strip().strip("<>").strip()


def norm(item):
    if item is None:
        return None
    parts = []
    for p in item["parts"]:
        entry = {k: p[k] for k in ("type", "charset", "filename", "disposition")}
        entry["filename"] = norm_text(entry["filename"])
        entry["content_id"] = norm_id(p["content_id"])
        if not p["type"].startswith("message/"):
            entry["size"] = p["size"]
            entry["sha256"] = p["sha256"]
        parts.append(entry)
    def people(key):
        return [(norm_text(a["name"]), a["address"].lower()) for a in item[key]]
    return {
        "subject": norm_text(item["subject"]),
        "from": people("from"),
        "to": people("to"),
        "cc": people("cc"),
        "date": item["date"],
        "message_id": norm_id(item["message_id"]),
        "parts": parts,
    }


ours = lines([os.path.join(build, "bin", "mime_dump")])
references = {"python": lines(["/usr/bin/python3", os.path.join(here, "mime_dump_email.py")])}
gmime = os.path.join(build, "bin", "gmime_mime")
if os.path.exists(gmime):
    references["gmime"] = lines([gmime, "--dump"])

print("files: %d" % len(files))
if "gmime" in references:
    # How far the two references agree with each other: the ceiling of any reader's agreement.
    same = sum(1 for f in files if norm(references["python"].get(f)) is not None and
               norm(references["python"].get(f)) == norm(references["gmime"].get(f)))
    print("python and gmime with each other: %d of %d agree (%.1f %%)" % (same, len(files), 100.0 * same / max(1, len(files))))
if "gmime" in references:
    # A file where the two readers differ agrees when the reader matches one of them.
    either = sum(1 for f in files if norm(ours.get(f)) is not None and
                 norm(ours.get(f)) in (norm(references["python"].get(f)), norm(references["gmime"].get(f))))
    print("python or gmime: %d of %d agree (%.1f %%)" % (either, len(files), 100.0 * either / max(1, len(files))))
for name, reference in references.items():
    agree = 0
    fields = {}
    for f in files:
        a, b = norm(ours.get(f)), norm(reference.get(f))
        if a is not None and a == b:
            agree += 1
            continue
        differing = ["missing"] if a is None or b is None else [k for k in a if a[k] != b[k]]
        for k in differing:
            fields[k] = fields.get(k, 0) + 1
        if verbose:
            print("  %s differs from %s in %s: %s" % (os.path.basename(f), name, ",".join(differing),
                  "" if a is None or b is None else "; ".join("%r != %r" % (a[k], b[k]) for k in differing)))
    print("%s: %d of %d agree (%.1f %%); differing fields: %s" %
          (name, agree, len(files), 100.0 * agree / max(1, len(files)), fields))
