#!/usr/bin/python3
"""A provider server for the demo and the benchmarks, over HTTPS on loopback.

Usage: provider_server.py PKI_DIR PORT RECEIVED_DIR

Serves the agent's three endpoints with PKI_DIR/server.pem and server.key. The
enrolment code "DEMO-2026" gives the token "jeton-demo-7f3a"; heartbeats and
uploads need that token. Each uploaded batch is written as it came to
RECEIVED_DIR/NNN.json. One line per request on standard output.
"""
import http.server, json, os, ssl, sys

pki, port, received = sys.argv[1], int(sys.argv[2]), sys.argv[3]
TOKEN = "jeton-demo-7f3a"

class Provider(http.server.BaseHTTPRequestHandler):
    def answer(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        authorised = self.headers.get("Authorization") == "Bearer " + TOKEN
        if self.path == "/api/collecteur/enroll":
            if request.get("code") != "DEMO-2026":
                return self.answer(403, {"error": "code d'enrôlement inconnu"})
            return self.answer(200, {"token": TOKEN, "collecteur_id": 1, "entreprise_id": 1,
                                     "config": {"toner_interval_min": 30}})
        if not authorised:
            return self.answer(401, {"error": "token invalide"})
        if self.path == "/api/collecteur/heartbeat":
            return self.answer(200, {"ok": True})
        if self.path == "/api/collecteur/sync":
            name = "%03d.json" % len(os.listdir(received))
            with open(os.path.join(received, name), "w") as batch:
                json.dump(request, batch)
            return self.answer(200, {"ok": True, "stored": len(request["releves"])})
        self.answer(404, {"error": "inconnu"})

    def log_message(self, form, *args):
        print(form % args, flush=True)

server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Provider)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
