#!/usr/bin/python3
# check_mime_dump.py MIME_DUMP DATA_DIR: mime_dump prints one JSON line per file, its fields in the
# order of its format, with what two of the reader's own test mails hold.
import json
import subprocess
import sys

dump, data = sys.argv[1], sys.argv[2]
files = [data + "/multipart_mixed.eml", data + "/single_attachment.eml"]
lines = subprocess.run([dump] + files, capture_output=True, check=True, text=True).stdout.splitlines()
assert len(lines) == 2, lines
first, second = (json.loads(line) for line in lines)
assert list(first) == ["file", "subject", "from", "to", "cc", "date", "message_id", "parts"], list(first)
assert list(first["parts"][0]) == ["type", "charset", "filename", "disposition", "content_id", "size", "sha256"]
assert first["subject"] == "关于订单 12345", first["subject"]
assert first["from"] == [{"name": "王小明", "address": "sales@example.cn"}], first["from"]
assert first["to"][0] == {"name": "Smith, John", "address": "john@example.com"}, first["to"]
assert first["date"] == 1797298200, first["date"]
assert first["message_id"] == "<abc123@example.cn>"
assert [(p["type"], p["filename"], p["size"]) for p in first["parts"]] == [
    ("text/plain", "", 56), ("text/html", "", 11), ("application/pdf", "报价单.pdf", 1024), ("image/png", "passwd", 8)]
assert second["date"] is None and second["parts"][0]["filename"] == "data.bin", second
