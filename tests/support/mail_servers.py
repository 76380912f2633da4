"""Real mail servers on loopback for the tests of the report mail.

An SMTP server (aiosmtpd) that requires a login without TLS and keeps every
message it accepts as a file, and a POP3 server (dovecot) for POP before
SMTP, both on free ports. Import it, or run it as a program:

    /usr/bin/python3 mail_servers.py DIR USER PASSWORD [CERTIFICATE KEY]

starts both with one mailbox account, writes DIR/ready.json
({"smtp": PORT, "smtpTls": PORT, "pop3": PORT, "pop3Tls": PORT, "pop3Log": PATH})
when they answer and runs
until SIGTERM. With a certificate (PEM files) SMTP offers STARTTLS and
dovecot STLS, and smtpTls and pop3Tls are their ports for TLS from the
start (else 0). Each accepted message is DIR/messages/N.json: the envelope,
whether it came over TLS, and the message as a mail reader shows it
(parse_message).

Needs python3-aiosmtpd and dovecot-pop3d (scripts/setup.sh installs both) and,
for dovecot, root; a missing piece fails with a message saying so.
"""

import email
import email.policy
import json
import logging
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

try:
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword
except ImportError:  # pragma: no cover - the message is the point
    sys.exit("python3-aiosmtpd is missing for %s (scripts/setup.sh installs it)" % sys.executable)

DOVECOT = "/usr/sbin/dovecot"
# dovecot's own accounts read its files: a folder they can reach, whatever
# the temporary folder of the test is.
DOVECOT_PARENT = "/tmp"
START_SECONDS = 30


def write_json_atomic(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as stream:
        json.dump(value, stream)
    os.replace(temporary, path)


class MessageStore:
    """An aiosmtpd handler that keeps each accepted message as a file."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()
        os.makedirs(folder, exist_ok=True)

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            number = self.count
        # session.ssl tells of STARTTLS only, the transport of TLS from the start.
        tls = session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None
        record = {"mailFrom": envelope.mail_from, "rcptTos": list(envelope.rcpt_tos), "tls": tls}
        record.update(parse_message(envelope.original_content))
        write_json_atomic(os.path.join(self.folder, "%d.json" % number), record)
        return "250 OK"


def parse_message(data):
    """What a mail reader shows of a message: decoded headers and body."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    sender = message["From"].addresses[0] if message["From"] else None
    body = message.get_body(("html", "plain"))
    return {
        "subject": str(message["Subject"] or ""),
        "fromName": sender.display_name if sender else "",
        "fromAddress": sender.addr_spec if sender else "",
        "to": [address.addr_spec for address in message["To"].addresses] if message["To"] else [],
        "headerNames": list(message.keys()),
        "contentType": body.get_content_type() if body else "",
        "body": body.get_content() if body else "",
    }


class LoopbackController(Controller):
    """A Controller that may listen on port 0 and learns the port it got."""

    def _trigger_server(self):
        if self.port == 0:
            self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


def start_smtp(folder, user, password, **options):
    """Starts an SMTP server on a free loopback port; returns (controller, store).

    A login is required unless options say otherwise; a failed one gets the
    server's "535" answer."""

    # A login without TLS and failed handshakes are what these tests want:
    # no warnings about them.
    warnings.filterwarnings("ignore", "Requiring AUTH while not requiring TLS")
    warnings.filterwarnings("ignore", "Session.login_data is deprecated")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode("utf-8") == user
            and auth_data.password.decode("utf-8") == password
        )
        # handled=False: the server itself answers a failed login.
        return AuthResult(success=ok, handled=False)

    store = MessageStore(folder)
    settings = {"auth_required": True, "auth_require_tls": False, "authenticator": authenticate}
    settings.update(options)
    controller = LoopbackController(store, hostname="127.0.0.1", port=0, **settings)
    controller.start()
    return controller, store


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
            return connection.recv(64).startswith(b"+OK")
    except OSError:
        return False


class Pop3Server:
    """dovecot in the foreground with a configuration and folder of its own.

    With a certificate ((certificate file, key file)) it offers STLS on port
    and listens for TLS from the start on tls_port; without, TLS is off and
    tls_port is 0."""

    def __init__(self, users, certificate=None):
        if not os.path.exists(DOVECOT):
            raise RuntimeError("dovecot is missing (%s; scripts/setup.sh installs dovecot-pop3d)" % DOVECOT)
        if os.geteuid() != 0:
            raise RuntimeError("dovecot needs root for the POP3 test server")
        self.folder = tempfile.mkdtemp(prefix="strovik-pop3-", dir=DOVECOT_PARENT)
        os.chmod(self.folder, 0o755)
        os.makedirs(os.path.join(self.folder, "home"))
        os.chmod(os.path.join(self.folder, "home"), 0o777)
        users_path = os.path.join(self.folder, "users")
        with open(users_path, "w", encoding="utf-8") as stream:
            for name, secret in users.items():
                stream.write("%s:{PLAIN}%s\n" % (name, secret))
        os.chmod(users_path, 0o644)
        self.certificate = certificate
        self.process = None
        self.port = 0
        self.tls_port = 0
        for _ in range(5):  # a port taken between choosing and binding: choose again
            self.port = free_port()
            self.tls_port = free_port() if certificate else 0
            self._start()
            if self._wait_until_up():
                return
            self._end_process()
        log = self.log_text()
        self.stop()
        raise RuntimeError("dovecot did not start:\n%s" % log)

    @property
    def log_path(self):
        return os.path.join(self.folder, "dovecot.log")

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as stream:
                return stream.read()
        except OSError:
            return ""

    def _start(self):
        folder = self.folder
        config = os.path.join(folder, "dovecot.conf")
        if self.certificate:
            tls = "ssl = yes\nssl_cert = <%s\nssl_key = <%s\n" % self.certificate
        else:
            tls = "ssl = no\n"
        with open(config, "w", encoding="utf-8") as stream:
            stream.write(
                tls
                + "protocols = pop3\n"
                "listen = 127.0.0.1\n"
                "base_dir = %(f)s/run\n"
                "state_dir = %(f)s/state\n"
                "log_path = %(f)s/dovecot.log\n"
                "disable_plaintext_auth = no\n"
                "auth_mechanisms = plain login\n"
                "auth_failure_delay = 0\n"
                "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%%u %(f)s/users\n}\n"
                "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=%(f)s/home/%%u\n}\n"
                "mail_location = maildir:~/Maildir\n"
                "service pop3-login {\n"
                "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = %(p)d\n  }\n"
                "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = %(s)d\n    ssl = yes\n  }\n"
                "}\n" % {"f": folder, "p": self.port, "s": self.tls_port}
            )
        for name in ("run", "state"):
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        self.process = subprocess.Popen(
            [DOVECOT, "-F", "-c", config], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=None
        )

    def _wait_until_up(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if answers(self.port):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        self._end_process()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _end_process(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def main(argv):
    if len(argv) not in (3, 5):
        sys.exit("usage: mail_servers.py DIR USER PASSWORD [CERTIFICATE KEY]")
    folder, user, password = argv[:3]
    certificate = tuple(argv[3:]) or None
    options = {}
    if certificate:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*certificate)
        options["tls_context"] = context
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    controller, store = start_smtp(os.path.join(folder, "messages"), user, password, **options)
    implicit = None
    if certificate:
        implicit = LoopbackController(store, hostname="127.0.0.1", port=0, ssl_context=options["tls_context"],
                                      auth_required=True, auth_require_tls=False,
                                      authenticator=controller.SMTP_kwargs["authenticator"])
        implicit.start()
    pop3 = None
    try:
        pop3 = Pop3Server({user: password}, certificate=certificate)
        write_json_atomic(
            os.path.join(folder, "ready.json"),
            {
                "smtp": controller.port,
                "smtpTls": implicit.port if implicit else 0,
                "pop3": pop3.port,
                "pop3Tls": pop3.tls_port,
                "pop3Log": pop3.log_path,
            },
        )
        while not stopping.wait(0.2):
            pass
    finally:
        if pop3:
            pop3.stop()
        controller.stop()
        if implicit:
            implicit.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
