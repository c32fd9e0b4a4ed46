#!/usr/bin/python3
# The JSON lines of mime_dump, as Python's email package reads the same files.
import email
import email.header
import email.policy
import email.utils
import hashlib
import json
import sys


def text(value):
    return "" if value is None else str(value)


def addresses(msg, name):
    values = msg.get_all(name) or []
    result = []
    for display, address in email.utils.getaddresses([str(v) for v in values]):
        if display or address:
            try:
                display = str(email.header.make_header(email.header.decode_header(display)))
            except Exception:
                pass
            result.append({"name": display, "address": address})
    return result


def leaf(part):
    if part.get_content_maintype() == "message":
        inner = part.get_payload()
        data = inner[0].as_bytes() if isinstance(inner, list) and inner else b""
    else:
        data = part.get_payload(decode=True) or b""
    disposition = part.get_content_disposition() or ""
    return {
        "type": part.get_content_type(),
        "charset": (part.get_param("charset") or "").lower() if part.get_content_maintype() == "text" else "",
        "filename": part.get_filename() or "",
        "disposition": disposition.lower(),
        "content_id": text(part.get("content-id")),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    }


def leaves(part):
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        for child in part.get_payload():
            yield from leaves(child)
    else:
        yield part


def dump(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    date = None
    try:
        parsed = email.utils.parsedate_tz(msg.get("date", ""))
        if parsed:
            date = email.utils.mktime_tz(parsed)
    except Exception:
        date = None
    subject = msg.get("subject")
    if subject is not None:
        subject = str(email.header.make_header(email.header.decode_header(subject)))
    return {
        "file": path,
        "subject": text(subject),
        "from": addresses(msg, "from"),
        "to": addresses(msg, "to"),
        "cc": addresses(msg, "cc"),
        "date": date,
        "message_id": text(msg.get("message-id")).strip(),
        "parts": [leaf(p) for p in leaves(msg)],
    }


for path in sys.argv[1:]:
    try:
        print(json.dumps(dump(path), ensure_ascii=False))
    except Exception as error:
        print("%s: %s" % (path, error), file=sys.stderr)
