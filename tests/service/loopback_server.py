#!/usr/bin/env python3
"""Loopback HTTP and HTTPS servers for the service exchange tests.

Usage: loopback_server.py PORT_FILE CERT_FILE KEY_FILE
Writes "<http port> <https port>" to PORT_FILE once both listen, then serves until killed.

Paths:
  /echo               the request as lines: method, Connection, Content-Type, Expect, body
  /status/<code>      that status with a short body
  /size/<n>           n bytes with a Content-Length
  /stream/<n>         n bytes without a length, ended by closing the connection
  /charset/<case>     a text in a declared (or undeclared) character set
  /redirect?<url>     302 to <url>
  /reply?<text>       <text> (percent-decoded) as text/plain
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

CHARSET_CASES = {
    "latin1": ("text/plain; charset=ISO-8859-1", "caf\u00e9".encode("latin-1")),
    "quoted": ('text/plain; Charset="windows-1252"', "caf\u00e9 \u20ac".encode("cp1252")),
    "undeclared": ("text/plain", "caf\u00e9".encode("utf-8")),
    "bom": ("text/plain; charset=utf-8", b"\xef\xbb\xbf" + "caf\u00e9".encode("utf-8")),
    "unknown": ("text/plain; charset=x-no-such-set", b"cafe"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def send(self, status, content_type, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        parts = path.strip("/").split("/")
        if parts[0] == "echo":
            lines = [
                "method:" + self.command,
                "connection:" + self.headers.get("Connection", "-"),
                "content-type:" + self.headers.get("Content-Type", "-"),
                "expect:" + self.headers.get("Expect", "-"),
                "body:" + body.decode("latin-1"),
            ]
            self.send(200, "text/plain", "\r\n".join(lines).encode("latin-1"))
        elif parts[0] == "status":
            self.send(int(parts[1]), "text/plain", b"refused")
        elif parts[0] == "size":
            self.send(200, "text/plain", b"x" * int(parts[1]))
        elif parts[0] == "stream":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            remaining = int(parts[1])
            try:
                while remaining > 0:
                    chunk = min(remaining, 65536)
                    self.wfile.write(b"y" * chunk)
                    remaining -= chunk
            except OSError:
                pass  # the client stopped at its cap
            self.close_connection = True
        elif parts[0] == "charset":
            content_type, text = CHARSET_CASES[parts[1]]
            self.send(200, content_type, text)
        elif parts[0] == "redirect":
            self.send(302, "text/plain", b"", [("Location", urllib.parse.unquote(query))])
        elif parts[0] == "trickle":
            # A byte every 50 ms, for as long as the client stays.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", parts[1])
            self.end_headers()
            try:
                for _ in range(int(parts[1])):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
        elif parts[0] == "malformed":
            # No status line, only bytes that look nothing like HTTP.
            self.wfile.write(b"\x00\xffNOT HTTP AT ALL\r\n\r\n<version>9.9</version>\r\n")
            self.close_connection = True
        elif parts[0] == "reply":
            self.send(200, "text/plain", urllib.parse.unquote(query).encode("utf-8"))
        else:
            self.send(404, "text/plain", b"unknown path")


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        super().__init__(address, Handler)
        self.context = context

    def get_request(self):
        connection, address = super().get_request()
        # The handshake runs on the handler's thread, so a refused one blocks nobody.
        return self.context.wrap_socket(connection, server_side=True,
                                        do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    port_file, cert_file, key_file = sys.argv[1:4]
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    secure = TlsServer(("127.0.0.1", 0), context)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    temporary = port_file + ".part"
    with open(temporary, "w") as out:
        out.write("%d %d\n" % (plain.server_address[1], secure.server_address[1]))
    os.rename(temporary, port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
