"""What the aiosmtpd test peers (smtp-server.py, smtp-options-server.py) share: the options, the
handler that saves each message, the login check, and serving the plain and implicit-TLS ports.
"""
import json
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class SavingHandler:
    def __init__(self, out_dir, fsync=False):
        self.out_dir = out_dir
        self.fsync = fsync
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            number = self.count
        base = os.path.join(self.out_dir, "%d" % number)
        data = envelope.original_content if envelope.original_content is not None else envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(data)
            if self.fsync:
                # On disk before the 250, as a real server keeps what it has taken.
                f.flush()
                os.fsync(f.fileno())
        user = None
        if session.auth_data is not None:
            login = session.auth_data.login if isinstance(session.auth_data, LoginPassword) else session.auth_data
            user = login.decode("utf-8", "replace") if isinstance(login, bytes) else str(login)
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": list(envelope.rcpt_tos), "user": user,
                "tls": server.transport is not None and server.transport.get_extra_info("ssl_object") is not None,
                "port": server.transport.get_extra_info("sockname")[1] if server.transport is not None else None}
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        # The .eml appears last, so a reader never sees half a message.
        os.rename(base + ".json.tmp", base + ".json")
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 OK message %d accepted" % number


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        # auth_data must travel in the result, or the session forgets who logged in.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticate


def add_arguments(parser):
    """The options every peer takes."""
    parser.add_argument("--out", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", default="tester")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--ready", required=True, help="file written once both ports listen")
    parser.add_argument("--fsync", action="store_true", help="each message reaches the disk before it is accepted")


def serve(args, handler, authenticator, **options):
    """Serves args.port (STARTTLS) and args.tls_port (implicit TLS) until SIGTERM.

    options go to both controllers. The ready file is written once both ports listen.
    """
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    common = dict(authenticator=authenticator, ready_timeout=10, **options)

    # Plain port with STARTTLS: AUTH only once TLS is up (aiosmtpd's default).
    plain = Controller(handler, hostname=args.host, port=args.port, tls_context=context, auth_require_tls=True,
                       **common)
    # Implicit TLS: the connection is TLS already, but aiosmtpd offers AUTH only with this off.
    implicit = Controller(handler, hostname=args.host, port=args.tls_port, ssl_context=context,
                          auth_require_tls=False, **common)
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
