#!/usr/bin/python3
"""make_mails.py MAILDIR N: fills MAILDIR/new with N generated mails of mixed sizes.

Most are short text or HTML mails, some carry attachments, a few are large; the mix is fixed
by a seed so two runs compare the same mailbox."""
import base64
import os
import random
import sys
from email.message import EmailMessage
from email.utils import formatdate

maildir, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261219)
words = ("order price sample quote shipment invoice container payment delivery "
         "factory quality discount 订单 样品 价格 发货").split()


def text(n_words):
    return " ".join(rng.choice(words) for _ in range(n_words))


for i in range(count):
    mail = EmailMessage()
    mail["From"] = f"Buyer {i % 97} <buyer{i % 97}@customer{i % 13}.example>"
    mail["To"] = "sales@quendle.example"
    mail["Subject"] = f"{text(4)} #{i}"
    mail["Date"] = formatdate(1796000000 + i * 60, localtime=False)
    mail["Message-ID"] = f"<bench.{i}@customer.example>"
    kind = rng.random()
    body = text(rng.randint(30, 400))
    if kind < 0.55:
        mail.set_content(body)
    else:
        mail.set_content(body)
        mail.add_alternative(f"<html><body><p>{body}</p></body></html>", subtype="html")
    if kind > 0.80:
        # Attachments: most small, one in fifty around a megabyte.
        size = rng.randint(2_000, 60_000) if rng.random() > 0.04 else rng.randint(600_000, 1_500_000)
        mail.add_attachment(rng.randbytes(size), maintype="application", subtype="octet-stream",
                            filename=f"catalogue-{i}.bin")
    data = mail.as_bytes().replace(b"\r\n", b"\n")
    name = f"{1796000000 + i}.M{i}P1.bench"
    with open(os.path.join(maildir, "new", name), "wb") as out:
        out.write(data)
