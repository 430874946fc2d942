#!/usr/bin/python3
"""A scripted HTTPS/1.1 server for the tests of the server link.

Usage: https_server.py CERT KEY SCRIPT LOG READY

Listens on 127.0.0.1 and 127.0.0.2 with the same port, so that a client sees
two hosts. SCRIPT is a JSON file re-read for every request:
  {"generation": N, "answers": [ANSWER, ...]}
The requests that arrive after a new generation get the answers in order; the
last one answers every request beyond the list (an empty list answers 200 with
an empty body). ANSWER members, all optional:
  status (200), headers ([[name, value], ...]), body_hex (""), repeat (1: the
  body is sent that many times over), interim (a 1xx status line sent first),
  delay_ms (before answering, after any interim status), drip_ms and
  drip_bytes (the body goes out drip_bytes at a time, drip_ms apart), hangup
  ("close" or "reset": the connection ends without an answer).
Content-Length is added unless the answer names it.

Each request is appended to LOG as one JSON line, before it is answered:
  {"listener": "127.0.0.1", "head_hex": ..., "body_hex": ...}
with the request line and header lines exactly as received. Each accepted
connection is logged as {"connection": "127.0.0.1"}. Once listening, the port
is written to READY. Ends with its parent process.
"""

import http
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

IDLE_SECONDS = 10
MAX_HEAD_BYTES = 1 << 20


class State:
    def __init__(self, script_path, log_path):
        self.script_path = script_path
        self.log_path = log_path
        self.lock = threading.Lock()
        self.generation = None
        self.served = 0

    def log(self, record):
        with self.lock, open(self.log_path, "a", encoding="ascii") as log:
            log.write(json.dumps(record) + "\n")

    def next_answer(self, record):
        """Logs the request and picks its answer, as one step."""
        with self.lock:
            with open(self.script_path, encoding="utf-8") as f:
                script = json.load(f)
            if script.get("generation") != self.generation:
                self.generation = script.get("generation")
                self.served = 0
            answers = script.get("answers", [])
            answer = answers[min(self.served, len(answers) - 1)] if answers else {}
            self.served += 1
            with open(self.log_path, "a", encoding="ascii") as log:
                log.write(json.dumps(record) + "\n")
            return answer


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        listener = self.request.getsockname()[0]
        self.server.state.log({"connection": listener})
        self.request.settimeout(IDLE_SECONDS)
        try:
            conn = self.server.tls.wrap_socket(self.request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        reader = conn.makefile("rb")
        try:
            while self.serve_one(conn, reader, listener):
                pass
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            reader.close()
            conn.close()

    def serve_one(self, conn, reader, listener):
        head = b""
        while True:
            line = reader.readline(MAX_HEAD_BYTES)
            if not line:
                return False
            head += line
            if line in (b"\r\n", b"\n") and head.strip():
                break
            if len(head) > MAX_HEAD_BYTES:
                return False
        lines = head.split(b"\n")
        length = 0
        chunked = False
        close = False
        for raw in lines[1:]:
            name, _, value = raw.partition(b":")
            name = name.strip().lower()
            value = value.strip()
            if name == b"content-length":
                length = int(value)
            elif name == b"transfer-encoding" and b"chunked" in value.lower():
                chunked = True
            elif name == b"connection" and value.lower() == b"close":
                close = True
        body = read_chunked(reader) if chunked else reader.read(length)
        answer = self.server.state.next_answer(
            {"listener": listener, "head_hex": head.hex(), "body_hex": body.hex()})
        return self.answer(conn, answer) and not close

    def answer(self, conn, answer):
        if answer.get("interim"):
            conn.sendall(f"HTTP/1.1 {answer['interim']} Interim\r\n\r\n".encode("ascii"))
        time.sleep(answer.get("delay_ms", 0) / 1000)
        hangup = answer.get("hangup")
        if hangup == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if hangup:
            return False
        status = answer.get("status", 200)
        body = bytes.fromhex(answer.get("body_hex", "")) * answer.get("repeat", 1)
        headers = answer.get("headers", [])
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Status"
        head = f"HTTP/1.1 {status} {reason}\r\n"
        for name, value in headers:
            head += f"{name}: {value}\r\n"
        if not any(name.lower() == "content-length" for name, _ in headers):
            head += f"Content-Length: {len(body)}\r\n"
        conn.sendall(head.encode("utf-8") + b"\r\n")
        drip_ms = answer.get("drip_ms", 0)
        if drip_ms <= 0:
            conn.sendall(body)
            return True
        step = max(1, answer.get("drip_bytes", 1))
        for start in range(0, len(body), step):
            conn.sendall(body[start:start + step])
            time.sleep(drip_ms / 1000)
        return True


def read_chunked(reader):
    body = b""
    while True:
        size = int(reader.readline(1024).split(b";")[0], 16)
        if size == 0:
            while reader.readline(1024) not in (b"\r\n", b"\n", b""):
                pass
            return body
        body += reader.read(size)
        reader.readline(1024)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address, state, tls):
        self.state = state
        self.tls = tls
        super().__init__(address, Handler)


def listen(state, tls):
    """Both listeners on one port, retried when the second address has it taken."""
    for _ in range(50):
        first = Server(("127.0.0.1", 0), state, tls)
        try:
            second = Server(("127.0.0.2", first.server_address[1]), state, tls)
            return first, second
        except OSError:
            first.server_close()
    sys.exit("no port free on both 127.0.0.1 and 127.0.0.2")


def main():
    parent = os.getppid()
    cert, key, script_path, log_path, ready_path = sys.argv[1:6]
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    state = State(script_path, log_path)
    servers = listen(state, tls)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(ready_path + ".tmp", "w", encoding="ascii") as ready:
        ready.write(str(servers[0].server_address[1]))
    os.rename(ready_path + ".tmp", ready_path)
    # A test process killed before it could stop us leaves us to init.
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
