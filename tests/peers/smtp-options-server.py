#!/usr/bin/python3
"""The SMTP test peer of smtp-server.py with more server behaviours for the client tests.

  --refuse ADDR        RCPT TO for ADDR gets "550 5.1.1 ... Recipient address rejected" (repeatable)
  --exclude-mech MECH  AUTH mechanism not offered, e.g. LOGIN for a PLAIN-only server (repeatable)
  --auth-required      mail without a login is refused (530)

Every AUTH attempt is appended to OUT/auth.log as "<port> <mechanism> <user> ok|failed" (never the
password). Messages are saved as smtp-server.py saves them. Runs until SIGTERM.
"""
import argparse
import importlib.util
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import LoginPassword

_spec = importlib.util.spec_from_file_location(
    "smtp_server", os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp-server.py"))
smtp_server = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(smtp_server)


class OptionsHandler(smtp_server.SavingHandler):
    def __init__(self, out_dir, refused):
        super().__init__(out_dir)
        self.refused = {address.lower() for address in refused}

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"


def logging_authenticator(out_dir, user, password):
    inner = smtp_server.make_authenticator(user, password)
    lock = threading.Lock()

    def authenticate(server, session, envelope, mechanism, auth_data):
        result = inner(server, session, envelope, mechanism, auth_data)
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else "?"
        port = server.transport.get_extra_info("sockname")[1] if server.transport is not None else 0
        with lock, open(os.path.join(out_dir, "auth.log"), "a") as f:
            f.write("%d %s %s %s\n" % (port, mechanism, login, "ok" if result.success else "failed"))
        return result
    return authenticate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", default="tester")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--exclude-mech", action="append", default=[])
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--ready", required=True, help="file written once both ports listen")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    handler = OptionsHandler(args.out, args.refuse)
    authenticator = logging_authenticator(args.out, args.user, args.password)
    common = dict(authenticator=authenticator, auth_exclude_mechanism=args.exclude_mech,
                  auth_required=args.auth_required, ready_timeout=10)

    plain = Controller(handler, hostname=args.host, port=args.port, tls_context=context, auth_require_tls=True, **common)
    implicit = Controller(handler, hostname=args.host, port=args.tls_port, ssl_context=context, auth_require_tls=False,
                          **common)
    plain.start()
    implicit.start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with open(args.ready + ".tmp", "w") as f:
        f.write("%d %d\n" % (args.port, args.tls_port))
    os.rename(args.ready + ".tmp", args.ready)
    while not stop.wait(0.2):
        pass
    plain.stop()
    implicit.stop()


if __name__ == "__main__":
    main()
