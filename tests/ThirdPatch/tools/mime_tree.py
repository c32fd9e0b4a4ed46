#!/usr/bin/python3
# Prints the MIME tree of each mail file given, one line each, as another reader sees it:
# type[child,child] for multiparts, and for leaves also the decoded size and the file name.
import email
import email.policy
import sys


def tree(part):
    kind = part.get_content_type()
    if part.is_multipart():
        return kind + "[" + ",".join(tree(p) for p in part.get_payload()) + "]"
    return kind


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    leaves = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        leaves.append("%s:%d:%s" % (part.get_content_type(), len(data), part.get_filename() or ""))
    print(tree(msg) + " " + ";".join(leaves))
