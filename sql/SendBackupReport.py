"""Sends the report mail of a plan run.

The program starts it as
    python3 SendBackupReport.py -ConfigPath SMTP -PayloadPath PAYLOAD -ResultPath RESULT
with SMTP holding the mail server settings and PAYLOAD the subject and body
(JSON objects, UTF-8, possibly with a byte-order mark). The outcome goes to
RESULT as {"success": ..., "message": ...}; the exit code is 0 on success and
1 on failure, 2 for an unusable command line (no result file).

The program also carries this text and writes it out where sql/ is missing,
so it uses the standard library only and imports nothing from beside it.
"""

import contextlib
import json
import os
import signal
import smtplib
import socket
import ssl
import sys
from email.headerregistry import Address
from email.message import EmailMessage

EXIT_SUCCESS = 0
EXIT_FAILURE = 1
EXIT_USAGE = 2

# A server that stops answering is given up on after this long.
TIMEOUT_SECONDS = 60
# One that answers a little at a time without end is given up on when the
# whole report has taken this long: a little before the program ends the
# script (after five minutes), so that the result says why.
DEADLINE_SECONDS = 270
IMPLICIT_TLS_PORT = 465
POP3_IMPLICIT_TLS_PORT = 995
POP3_MAX_LINE = 2048

_PARAMETERS = {"configpath": "ConfigPath", "payloadpath": "PayloadPath", "resultpath": "ResultPath"}


class MailError(Exception):
    """A failure whose text goes to the result as it stands."""


def parse_arguments(argv):
    """-Name value pairs; names without regard to case. All three are required."""
    values = {}
    index = 0
    while index < len(argv):
        name = argv[index]
        key = name[1:].lower() if name.startswith("-") else ""
        if key not in _PARAMETERS:
            raise ValueError("unknown argument: %s" % name)
        if index + 1 >= len(argv):
            raise ValueError("missing value for %s" % name)
        values[_PARAMETERS[key]] = argv[index + 1]
        index += 2
    for required in _PARAMETERS.values():
        if not values.get(required):
            raise ValueError("missing -%s" % required)
    return values


def read_json_object(path, secret=False):
    """The object in a file; a file holding a password in clear (secret) goes
    as soon as it is read, so that a run killed halfway does not leave it."""
    try:
        with open(path, "r", encoding="utf-8-sig") as stream:
            value = json.load(stream)
    finally:
        if secret:
            try:
                os.remove(path)
            except OSError:
                pass
    if not isinstance(value, dict):
        raise MailError("JSON nesnesi degil: %s" % path)
    return value


def text(source, key):
    value = source.get(key)
    return "" if value is None else str(value)


def flag(source, key):
    value = source.get(key)
    if isinstance(value, bool):
        return value
    return str(value).strip().lower() == "true"


def split_recipients(addresses):
    parts = addresses.replace(",", ";").split(";")
    return [part.strip() for part in parts if part.strip()]


class Pop3Session:
    """One POP3 connection: lines in ASCII with CR LF, answers "+OK" or not."""

    def __init__(self, host, port, context=None):
        self.host = host
        self.connection = socket.create_connection((host, port), timeout=TIMEOUT_SECONDS)
        if context is not None:
            self.start_tls(context)
        else:
            self.reader = self.connection.makefile("rb")

    def close(self):
        self.connection.close()

    def start_tls(self, context):
        # A failed handshake closes the connection itself.
        self.connection = context.wrap_socket(self.connection, server_hostname=self.host)
        self.reader = self.connection.makefile("rb")

    def answer(self):
        line = self.reader.readline(POP3_MAX_LINE)
        if not line:
            raise MailError("POP3 sunucusu yanit vermedi.")
        return line.decode("utf-8", "replace").rstrip("\r\n")

    def command(self, line):
        self.connection.sendall((line + "\r\n").encode("utf-8"))
        reply = self.answer()
        if not reply.startswith("+OK"):
            raise MailError("POP3 yaniti basarisiz: " + reply)

    def offers_stls(self):
        """Whether the capability list names STLS; a server without the
        list offers nothing."""
        self.connection.sendall(b"CAPA\r\n")
        if not self.answer().startswith("+OK"):
            return False
        offered = False
        while True:
            line = self.answer()
            if line == ".":
                return offered
            offered = offered or line.split(" ", 1)[0].upper() == "STLS"


def pop_before_smtp(host, port, use_ssl, user_name, password):
    """Logs in to the mailbox over POP3, which opens SMTP for this address.

    The password goes out as SMTP's does: with use_ssl only over TLS with a
    verified certificate (from the start on the POP3S port, otherwise after
    STLS), without it over TLS whenever the server offers it."""
    implicit_tls = use_ssl and port == POP3_IMPLICIT_TLS_PORT
    session = Pop3Session(host, port, tls_context(True) if implicit_tls else None)
    try:
        greeting = session.answer()
        if not greeting.startswith("+OK"):
            raise MailError("POP3 giris yaniti basarisiz: " + greeting)
        if not implicit_tls:
            if session.offers_stls():
                session.command("STLS")
                session.start_tls(tls_context(use_ssl))
            elif use_ssl:
                raise MailError("POP3 sunucusu TLS sunmuyor, parola gonderilmedi.")
        for line in ("USER " + user_name, "PASS " + password, "QUIT"):
            session.command(line)
    finally:
        session.close()


def build_message(config, payload, recipients):
    message = EmailMessage()  # the default policy: headers are checked and encoded
    message["From"] = Address(display_name=text(config, "fromName"), addr_spec=text(config, "fromAddress"))
    message["To"] = ", ".join(recipients)
    # A line break in the subject (a plan name) must not start a header of its own.
    message["Subject"] = " ".join(text(payload, "subject").splitlines())
    body = text(payload, "body")
    message.set_content(body, subtype="html" if flag(payload, "isHtml") else "plain", charset="utf-8")
    return message


def tls_context(verified):
    """Checks the certificate and its host name when verified (useSSL).
    Otherwise opportunistic encryption, as mail servers use among themselves:
    better than clear text even when the certificate cannot be checked."""
    if verified:
        return ssl.create_default_context()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def send_mail(config, message, recipients):
    host = text(config, "host")
    port = int(config.get("port") or 0)
    use_ssl = flag(config, "useSSL")
    user_name = text(config, "userName")
    implicit_tls = use_ssl and port == IMPLICIT_TLS_PORT
    if implicit_tls:
        client = smtplib.SMTP_SSL(host, port, timeout=TIMEOUT_SECONDS, context=tls_context(True))
    else:
        client = smtplib.SMTP(host, port, timeout=TIMEOUT_SECONDS)
    with client:
        client.ehlo()
        if not implicit_tls:
            if client.has_extn("starttls"):
                client.starttls(context=tls_context(use_ssl))
                client.ehlo()
            elif use_ssl:
                raise MailError("SMTP sunucusu STARTTLS sunmuyor; sifresiz baglanti kullanilmadi.")
        if user_name.strip():
            client.login(user_name, text(config, "password"))
        client.send_message(message, from_addr=text(config, "fromAddress"), to_addrs=recipients)


def send_report(config, payload):
    if flag(config, "popBeforeSmtp"):
        pop_before_smtp(
            text(config, "pop3Host"),
            int(config.get("pop3Port") or 0),
            flag(config, "useSSL"),
            text(config, "userName"),
            text(config, "password"),
        )
    recipients = split_recipients(text(config, "toAddresses"))
    if not recipients:
        raise MailError("Alici mail adresi yok.")
    send_mail(config, build_message(config, payload, recipients), recipients)


@contextlib.contextmanager
def deadline(seconds):
    """Raises MailError in the block once it has run for seconds."""

    def passed(signum, frame):
        raise MailError("Mail gonderimi %g saniyede tamamlanamadi (zaman asimi)." % seconds)

    previous = signal.signal(signal.SIGALRM, passed)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def error_text(error):
    if isinstance(error, smtplib.SMTPResponseException):
        detail = error.smtp_error
        if isinstance(detail, bytes):
            detail = detail.decode("utf-8", "replace")
        return "%s %s" % (error.smtp_code, detail)
    return str(error) or type(error).__name__


def write_result(path, success, message):
    with open(path, "w", encoding="utf-8", newline="\n") as stream:
        json.dump({"success": success, "message": message}, stream)


def main(argv):
    try:
        arguments = parse_arguments(argv)
    except ValueError as error:
        sys.stderr.write("%s\nusage: -ConfigPath FILE -PayloadPath FILE -ResultPath FILE\n" % error)
        return EXIT_USAGE
    try:
        with deadline(DEADLINE_SECONDS):
            send_report(
                read_json_object(arguments["ConfigPath"], secret=True), read_json_object(arguments["PayloadPath"])
            )
    except Exception as error:  # the program must get a result whatever happens
        write_result(arguments["ResultPath"], False, error_text(error))
        return EXIT_FAILURE
    write_result(arguments["ResultPath"], True, "Mail gonderildi.")
    return EXIT_SUCCESS


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
