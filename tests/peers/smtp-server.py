#!/usr/bin/python3
"""The project's SMTP test peer: aiosmtpd on loopback with AUTH, STARTTLS and implicit TLS.

Every message received is saved as OUT/<n>.eml with OUT/<n>.json beside it (envelope sender,
recipients, the authenticated user); with --fsync each message is on disk before it is accepted,
as a real server keeps what it takes. Runs until SIGTERM. Debian's own python3 is needed for aiosmtpd.
"""
import argparse
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import smtp_peer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    smtp_peer.add_arguments(parser)
    args = parser.parse_args()
    smtp_peer.serve(args, smtp_peer.SavingHandler(args.out, args.fsync), smtp_peer.make_authenticator(args.user, args.password))


if __name__ == "__main__":
    main()
