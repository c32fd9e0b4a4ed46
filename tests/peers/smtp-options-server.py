#!/usr/bin/python3
"""The SMTP test peer of smtp-server.py with more server behaviours for the client tests.

  --refuse ADDR        RCPT TO for ADDR gets "550 5.1.1 ... Recipient address rejected" (repeatable)
  --exclude-mech MECH  AUTH mechanism not offered, e.g. LOGIN for a PLAIN-only server (repeatable)
  --auth-required      mail without a login is refused (530)

Every AUTH attempt is appended to OUT/auth.log as "<port> <mechanism> <user> ok|failed" (never the
password). Messages are saved as smtp-server.py saves them. Runs until SIGTERM.
"""
import argparse
import os
import sys
import threading

from aiosmtpd.smtp import LoginPassword

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import smtp_peer  # noqa: E402


class OptionsHandler(smtp_peer.SavingHandler):
    def __init__(self, out_dir, refused, fsync):
        super().__init__(out_dir, fsync)
        self.refused = {address.lower() for address in refused}

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"


def logging_authenticator(out_dir, user, password):
    inner = smtp_peer.make_authenticator(user, password)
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
    smtp_peer.add_arguments(parser)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--exclude-mech", action="append", default=[])
    parser.add_argument("--auth-required", action="store_true")
    args = parser.parse_args()
    smtp_peer.serve(args, OptionsHandler(args.out, args.refuse, args.fsync),
                    logging_authenticator(args.out, args.user, args.password),
                    auth_exclude_mechanism=args.exclude_mech, auth_required=args.auth_required)


if __name__ == "__main__":
    main()
