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


def pop_before_smtp(host, port, user_name, password):
    """Logs in to the mailbox over POP3, which opens SMTP for this address."""
    with socket.create_connection((host, port), timeout=TIMEOUT_SECONDS) as connection:
        reader = connection.makefile("rb")

        def answer():
            line = reader.readline(POP3_MAX_LINE)
            if not line:
                raise MailError("POP3 sunucusu yanit vermedi.")
            return line.decode("utf-8", "replace").rstrip("\r\n")

        greeting = answer()
        if not greeting.startswith("+OK"):
            raise MailError("POP3 giris yaniti basarisiz: " + greeting)
        for command in ("USER " + user_name, "PASS " + password, "QUIT"):
            connection.sendall((command + "\r\n").encode("utf-8"))
            reply = answer()
            if not reply.startswith("+OK"):
                raise MailError("POP3 yaniti basarisiz: " + reply)


def build_message(config, payload, recipients):
    message = EmailMessage()  # the default policy: headers are checked and encoded
    message["From"] = Address(display_name=text(config, "fromName"), addr_spec=text(config, "fromAddress"))
    message["To"] = ", ".join(recipients)
    # A line break in the subject (a plan name) must not start a header of its own.
    message["Subject"] = " ".join(text(payload, "subject").splitlines())
    body = text(payload, "body")
    message.set_content(body, subtype="html" if flag(payload, "isHtml") else "plain", charset="utf-8")
    return message


def unverified_tls_context():
    # Opportunistic encryption, as mail servers use among themselves: better
    # than clear text even when the certificate cannot be checked.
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
        client = smtplib.SMTP_SSL(host, port, timeout=TIMEOUT_SECONDS, context=ssl.create_default_context())
    else:
        client = smtplib.SMTP(host, port, timeout=TIMEOUT_SECONDS)
    with client:
        client.ehlo()
        if not implicit_tls:
            if client.has_extn("starttls"):
                context = ssl.create_default_context() if use_ssl else unverified_tls_context()
                client.starttls(context=context)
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
