"""The mail script sql/SendBackupReport.py against real SMTP servers (aiosmtpd)
on loopback: when it encrypts and verifies, the message it builds, and the
failures it writes as JSON results. POP before SMTP runs against dovecot, with
and without TLS, behind a listener that keeps what the script sent."""

import importlib.util
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

from script_support import PYTHON, SQL_DIR, read_result, write_request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import mail_servers  # noqa: E402  (beside the C++ test support)

SCRIPT = os.path.join(SQL_DIR, "SendBackupReport.py")
USER = "rapor"
PASSWORD = 'gizli "parola" \\ 7'


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1; returns (certificate, key)."""
    certificate = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True,
    )
    return certificate, key


def server_tls_context(certificate, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)
    return context


def settings(port, **changes):
    config = {
        "host": "127.0.0.1",
        "port": port,
        "useSSL": False,
        "userName": USER,
        "password": PASSWORD,
        "fromAddress": "yedek@kovira.example",
        "fromName": "Kovira Cloud Backup",
        "toAddresses": "ali@x.example",
        "popBeforeSmtp": False,
        "pop3Host": "127.0.0.1",
        "pop3Port": 0,
    }
    config.update(changes)
    return config


def payload(**changes):
    value = {"subject": "[HATALI] Kovira Cloud Backup - Plan", "body": "<p>\u015fube</p>", "isHtml": True}
    value.update(changes)
    return value


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="strovik-mail-script-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.attempts = []

    def smtp(self, **options):
        """An aiosmtpd server requiring the test's login unless options say otherwise."""
        folder = tempfile.mkdtemp(prefix="messages-", dir=self.folder)
        controller, store = mail_servers.start_smtp(folder, USER, PASSWORD, **options)
        self.addCleanup(controller.stop)
        return controller, store

    @staticmethod
    def messages(store):
        names = sorted(os.listdir(store.folder), key=lambda name: int(name.split(".")[0]))
        result = []
        for name in names:
            with open(os.path.join(store.folder, name), encoding="utf-8") as stream:
                result.append(json.load(stream))
        return result

    def paths(self):
        return {name: os.path.join(self.folder, name + ".json") for name in ("smtp", "payload", "result")}

    def run_script(self, config, body=None, env=None):
        paths = self.paths()
        write_request(paths["smtp"], config)
        write_request(paths["payload"], body or payload())
        if os.path.exists(paths["result"]):
            os.remove(paths["result"])
        completed = subprocess.run(
            [PYTHON, SCRIPT, "-ConfigPath", paths["smtp"], "-PayloadPath", paths["payload"],
             "-ResultPath", paths["result"]],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, check=False,
        )
        result = read_result(paths["result"]) if os.path.exists(paths["result"]) else None
        return completed.returncode, result, completed.stderr

    def script_module(self):
        """The script loaded in this process, so that a test can shorten its limits."""
        module_spec = importlib.util.spec_from_file_location("send_backup_report_under_test", SCRIPT)
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
        return module

    def run_module(self, module, config, env=None):
        """main of the loaded script; env changes the environment meanwhile."""
        paths = self.paths()
        write_request(paths["smtp"], config)
        write_request(paths["payload"], payload())
        with mock.patch.dict(os.environ, env or {}):
            exit_code = module.main(
                ["-ConfigPath", paths["smtp"], "-PayloadPath", paths["payload"], "-ResultPath", paths["result"]]
            )
        return exit_code, read_result(paths["result"])


class WithCertificate(ScriptTest):
    """A certificate for 127.0.0.1 that a run trusts with the environment trusting."""

    @classmethod
    def setUpClass(cls):
        cls.certificate_folder = tempfile.mkdtemp(prefix="strovik-mail-cert-")
        cls.addClassCleanup(shutil.rmtree, cls.certificate_folder, True)
        cls.certificate, cls.key = make_certificate(cls.certificate_folder)
        cls.trusting = {"SSL_CERT_FILE": cls.certificate}


class Encryption(WithCertificate):

    def test_tls_is_verified_with_useSSL_and_opportunistic_without(self):
        trusting = dict(os.environ, **self.trusting)
        cases = [
            # name, useSSL, server offers STARTTLS, host, trusts the certificate, success, TLS used or error part
            ("useSSL, trusted certificate", True, True, "127.0.0.1", True, True, True),
            ("useSSL, unknown certificate", True, True, "127.0.0.1", False, False, "CERTIFICATE_VERIFY_FAILED"),
            ("useSSL, certificate of another name", True, True, "localhost", True, False,
             "CERTIFICATE_VERIFY_FAILED"),
            ("useSSL, no STARTTLS offered", True, False, "127.0.0.1", True, False, "STARTTLS sunmuyor"),
            ("no useSSL, STARTTLS offered", False, True, "127.0.0.1", False, True, True),
            ("no useSSL, no STARTTLS", False, False, "127.0.0.1", False, True, False),
        ]
        for name, use_ssl, offer_tls, host, trusted, success, expected in cases:
            with self.subTest(name):
                options = {"tls_context": server_tls_context(self.certificate, self.key)} if offer_tls else {}
                controller, store = self.smtp(**options)
                exit_code, result, stderr = self.run_script(
                    settings(controller.port, useSSL=use_ssl, host=host), env=trusting if trusted else None
                )
                self.assertEqual(result["success"], success, (result, stderr))
                self.assertEqual(exit_code, 0 if success else 1)
                delivered = self.messages(store)
                if success:
                    self.assertEqual(result["message"], "Mail gonderildi.")
                    self.assertEqual(len(delivered), 1)
                    self.assertEqual(delivered[0]["tls"], expected)
                else:
                    self.assertIn(expected, result["message"])
                    self.assertEqual(delivered, [])


class OneShotServer:
    """Accepts connections on a free loopback port and answers each with
    greeting (None: says nothing and keeps the connection open)."""

    def __init__(self, greeting):
        self.greeting = greeting
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.open = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.answer(connection)

    def answer(self, connection):
        if self.greeting is None:
            self.open.append(connection)
            return
        connection.sendall(self.greeting)
        connection.close()

    def close(self):
        self.listener.close()
        for connection in self.open:
            connection.close()


class Pop3Capture(OneShotServer):
    """Keeps every byte clients send to a free loopback port. With upstream (a
    port) it passes the traffic on to that server both ways, as anyone on the
    path sees it; without, it plays a POP3 server that offers no STLS (no
    capability list at all without capa) and takes any login."""

    def __init__(self, upstream=None, capa=True):
        self.upstream = upstream
        self.capa_answer = b"+OK\r\nUSER\r\n.\r\n" if capa else b"-ERR unknown command\r\n"
        self.received = bytearray()
        self.lock = threading.Lock()
        super().__init__(None)

    def sent(self):
        with self.lock:
            return bytes(self.received)

    def keep(self, data):
        with self.lock:
            self.received += data

    def answer(self, connection):
        self.open.append(connection)
        threading.Thread(target=self.relay if self.upstream else self.play, args=(connection,), daemon=True).start()

    def relay(self, client):
        server = socket.create_connection(("127.0.0.1", self.upstream))
        self.open.append(server)
        threading.Thread(target=self.pump, args=(server, client, False), daemon=True).start()
        self.pump(client, server, True)

    def pump(self, source, target, keep):
        try:
            while True:
                data = source.recv(4096)
                if not data:
                    break
                if keep:
                    self.keep(data)
                target.sendall(data)
        except OSError:
            pass
        finally:
            source.close()
            target.close()

    def play(self, client):
        with client, client.makefile("rb") as reader:
            client.sendall(b"+OK ready\r\n")
            for line in reader:
                self.keep(line)
                client.sendall(self.capa_answer if line.upper().startswith(b"CAPA") else b"+OK\r\n")
                if line.upper().startswith(b"QUIT"):
                    return


class PopBeforeSmtpEncryption(WithCertificate):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dovecot = {}
        for name, certificate in (("tls", (cls.certificate, cls.key)), ("plain", None)):
            cls.dovecot[name] = mail_servers.Pop3Server({USER: PASSWORD}, certificate=certificate)
            cls.addClassCleanup(cls.dovecot[name].stop)

    def logins(self, server):
        """dovecot's login lines for the test's user, oldest first."""
        return [line for line in server.log_text().splitlines() if "Login: user=<%s>" % USER in line]

    def new_logins(self, server, before, expected):
        """The login lines after the first before, waiting a little for the
        expected number (dovecot logs after answering)."""
        deadline = time.monotonic() + 5
        while True:
            lines = self.logins(server)[before:]
            if len(lines) >= expected or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    def test_the_password_goes_over_tls_whenever_it_can_and_with_useSSL_only_so(self):
        smtp, store = self.smtp(tls_context=server_tls_context(self.certificate, self.key))
        cases = [
            # name, useSSL, POP server, POP host, TLS from the start, trusts the certificate,
            # error part (None: sent), password in clear, dovecot's login: "TLS", "secured" (clear) or None.
            # POP server None or "no CAPA": the listener on its own.
            ("useSSL, STLS", True, "tls", "127.0.0.1", False, True, None, False, "TLS"),
            ("useSSL, TLS from the start", True, "tls", "127.0.0.1", True, True, None, False, "TLS"),
            ("useSSL, unknown certificate", True, "tls", "127.0.0.1", False, False,
             "CERTIFICATE_VERIFY_FAILED", False, None),
            ("useSSL, certificate of another name", True, "tls", "localhost", False, True,
             "CERTIFICATE_VERIFY_FAILED", False, None),
            ("useSSL, dovecot without TLS", True, "plain", "127.0.0.1", False, True,
             "POP3 sunucusu TLS sunmuyor, parola gonderilmedi.", False, None),
            ("useSSL, listener without STLS", True, None, "127.0.0.1", False, True,
             "POP3 sunucusu TLS sunmuyor, parola gonderilmedi.", False, None),
            ("no useSSL, STLS", False, "tls", "127.0.0.1", False, False, None, False, "TLS"),
            ("no useSSL, STLS, certificate of another name", False, "tls", "localhost", False, False,
             None, False, "TLS"),
            ("no useSSL, dovecot without TLS", False, "plain", "127.0.0.1", False, False, None, True, "secured"),
            ("no useSSL, listener without STLS", False, None, "127.0.0.1", False, False, None, True, None),
            ("no useSSL, listener without CAPA", False, "no CAPA", "127.0.0.1", False, False, None, True, None),
            ("useSSL, listener without CAPA", True, "no CAPA", "127.0.0.1", False, True,
             "POP3 sunucusu TLS sunmuyor, parola gonderilmedi.", False, None),
        ]
        for name, use_ssl, pop, pop_host, implicit, trusted, error, in_clear, login in cases:
            with self.subTest(name):
                dovecot = self.dovecot.get(pop)
                capture = Pop3Capture(dovecot and (dovecot.tls_port if implicit else dovecot.port), pop != "no CAPA")
                self.addCleanup(capture.close)
                module = self.script_module()
                module.TIMEOUT_SECONDS = 10  # a client and server that wait for each other
                if implicit:
                    module.POP3_IMPLICIT_TLS_PORT = capture.port
                logins_before = len(self.logins(dovecot)) if dovecot else 0
                delivered_before = len(self.messages(store))
                config = settings(smtp.port, useSSL=use_ssl, popBeforeSmtp=True, pop3Host=pop_host,
                                  pop3Port=capture.port)
                exit_code, result = self.run_module(module, config, env=self.trusting if trusted else None)

                if error is None:
                    self.assertEqual((exit_code, result), (0, {"success": True, "message": "Mail gonderildi."}))
                else:
                    self.assertEqual(exit_code, 1)
                    self.assertIs(result["success"], False)
                    self.assertIn(error, result["message"])
                self.assertEqual(len(self.messages(store)), delivered_before + (error is None))
                sent = capture.sent()
                self.assertEqual(PASSWORD.encode("utf-8") in sent, in_clear, sent)
                if dovecot is None:
                    self.assertEqual(b"PASS " in sent, in_clear, sent)
                else:
                    lines = self.new_logins(dovecot, logins_before, 1 if login else 0)
                    self.assertEqual(len(lines), 1 if login else 0, lines)
                    if login:
                        self.assertIn(", %s," % login, lines[0])


class Message(ScriptTest):
    def test_headers_and_body_arrive_as_given(self):
        controller, store = self.smtp()
        name = "Kovira, Yedekleme \u015eube \u0130zmir"
        exit_code, result, stderr = self.run_script(
            settings(controller.port, fromName=name, toAddresses=" a@x.example; b@y.example ,,c@z.example;"),
            payload(subject="[BA\u015eARILI] Kovira Cloud Backup - Plan\r\nBcc: gizli@kotu.example",
                    body="<p>\u015fube \u0130zmir &amp; \u011f</p>"),
        )
        self.assertEqual((exit_code, result["success"]), (0, True), (result, stderr))
        [mail] = self.messages(store)
        self.assertEqual(mail["rcptTos"], ["a@x.example", "b@y.example", "c@z.example"])
        self.assertEqual(mail["to"], ["a@x.example", "b@y.example", "c@z.example"])
        self.assertEqual(mail["fromName"], name)
        self.assertEqual(mail["fromAddress"], "yedek@kovira.example")
        # The line break cannot start a header of its own.
        self.assertEqual(mail["subject"], "[BA\u015eARILI] Kovira Cloud Backup - Plan Bcc: gizli@kotu.example")
        self.assertNotIn("Bcc", mail["headerNames"])
        self.assertEqual(mail["contentType"], "text/html")
        self.assertEqual(mail["body"].strip(), "<p>\u015fube \u0130zmir &amp; \u011f</p>")
        # The SMTP settings hold the password: gone once read, kept payload.
        self.assertFalse(os.path.exists(self.paths()["smtp"]))
        self.assertTrue(os.path.exists(self.paths()["payload"]))

    def test_plain_text_body_and_no_login_without_a_user_name(self):
        controller, store = self.smtp(auth_required=False)
        exit_code, result, stderr = self.run_script(
            settings(controller.port, userName="  ", password="unused"), payload(isHtml=False, body="duz metin")
        )
        self.assertEqual((exit_code, result["success"]), (0, True), (result, stderr))
        [mail] = self.messages(store)
        self.assertEqual(mail["contentType"], "text/plain")
        self.assertEqual(mail["body"].strip(), "duz metin")


class TricklingServer(OneShotServer):
    """Greets each connection with an SMTP greeting that never ends: one more
    continuation line every fifth of a second."""

    def __init__(self):
        self.stopped = threading.Event()
        self.lines_sent = 0
        super().__init__(None)

    def answer(self, connection):
        self.open.append(connection)
        threading.Thread(target=self.trickle, args=(connection,), daemon=True).start()

    def trickle(self, connection):
        while not self.stopped.wait(0.2):
            try:
                connection.sendall(b"220-still greeting\r\n")
            except OSError:
                return
            self.lines_sent += 1

    def close(self):
        self.stopped.set()
        super().close()


class Failures(ScriptTest):
    def pop_server(self, greeting):
        server = OneShotServer(greeting)
        self.addCleanup(server.close)
        return server

    def test_pop_answers_become_the_result(self):
        cases = [
            ("error greeting", b"-ERR mesgul\r\n", "POP3 giris yaniti basarisiz: -ERR mesgul"),
            ("closed at once", b"", "POP3 sunucusu yanit vermedi."),
            # Quotes, a backslash and a control character stay valid JSON.
            ("awkward text", b'-ERR "kapali" C:\\yol \x01 \xc5\x9f\r\n',
             'POP3 giris yaniti basarisiz: -ERR "kapali" C:\\yol \x01 \u015f'),
        ]
        for name, greeting, expected in cases:
            with self.subTest(name):
                server = self.pop_server(greeting)
                exit_code, result, stderr = self.run_script(
                    settings(1, popBeforeSmtp=True, pop3Port=server.port)
                )
                self.assertEqual(exit_code, 1, stderr)
                self.assertEqual(result, {"success": False, "message": expected})

    def test_rejected_login_gives_the_servers_answer(self):
        controller, store = self.smtp()
        exit_code, result, _ = self.run_script(settings(controller.port, password="yanlis"))
        self.assertEqual(exit_code, 1)
        self.assertEqual(result, {"success": False, "message": "535 5.7.8 Authentication credentials invalid"})
        self.assertEqual(self.messages(store), [])

    def test_a_server_that_never_answers_times_out(self):
        silent = self.pop_server(None)
        module = self.script_module()
        module.TIMEOUT_SECONDS = 0.5  # the real limit is a minute
        for name, config in [
            ("SMTP greeting", settings(silent.port)),
            ("POP3 greeting", settings(1, popBeforeSmtp=True, pop3Port=silent.port)),
        ]:
            with self.subTest(name):
                exit_code, result = self.run_module(module, config)
                self.assertEqual(exit_code, 1)
                self.assertIs(result["success"], False)
                self.assertIn("timed out", result["message"])

    def test_a_server_that_answers_without_end_is_given_up_on_as_a_whole(self):
        server = TricklingServer()
        self.addCleanup(server.close)
        module = self.script_module()
        module.DEADLINE_SECONDS = 1.5  # the real one is four and a half minutes
        exit_code, result = self.run_module(module, settings(server.port))
        self.assertEqual(exit_code, 1)
        self.assertEqual(
            result, {"success": False, "message": "Mail gonderimi 1.5 saniyede tamamlanamadi (zaman asimi)."}
        )
        self.assertGreater(server.lines_sent, 3, "each read got an answer in time")

    def test_unusable_command_line_writes_no_result(self):
        paths = self.paths()
        for arguments in (
            ["-ConfigPath", paths["smtp"], "-PayloadPath", paths["payload"]],
            ["-ConfigPath", paths["smtp"], "-PayloadPath", paths["payload"], "-ResultPath"],
            ["-Mode", "send", "-ResultPath", paths["result"]],
        ):
            with self.subTest(arguments=arguments):
                completed = subprocess.run(
                    [PYTHON, SCRIPT] + arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True
                )
                self.assertEqual(completed.returncode, 2)
                self.assertIn("usage:", completed.stderr)
                self.assertFalse(os.path.exists(paths["result"]))


if __name__ == "__main__":
    unittest.main()
