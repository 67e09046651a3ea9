"""A model host that never finishes: answers every GET over HTTPS on port 443 with 200 and a
Content-Length of the main model's size, then sends 64 KiB every 40 ms until the client goes.
Prints "ready" once listening. Run inside a private network namespace:
/usr/bin/python3 slow_https.py CERT KEY"""
import http.server
import socketserver
import ssl
import sys
import time

SIZE = 675710816
CHUNK = b"\0" * 65536


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(SIZE))
        self.end_headers()
        try:
            for _ in range(SIZE // len(CHUNK)):
                self.wfile.write(CHUNK)
                self.wfile.flush()
                time.sleep(0.04)
        except (OSError, ssl.SSLError):
            pass
        self.close_connection = True

    def log_message(self, *_):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 443), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
