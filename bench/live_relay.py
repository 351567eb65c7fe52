#!/usr/bin/python3
"""Relays MP3 and AAC mounts from the live edge: a station without a catch-up burst.

    live_relay.py --port-file FILE UPSTREAM_URL ...

Keeps one connection to each upstream mount open and hands every listener of
http://127.0.0.1:PORT/PATH (PATH as upstream) the bytes that arrive after it connected,
under the upstream's Content-Type, as a server with burst-on-connect off does. Writes the
port it listens on to FILE once it serves. Standard library only; ends on SIGTERM. Only
for formats that can be joined anywhere (not Ogg, whose headers a listener needs first).
"""

import argparse
import http.server
import os
import socketserver
import threading
import urllib.parse
import urllib.request


class Mount:
    def __init__(self, url):
        self.url = url
        self.content_type = None
        self.listeners = []  # lists a listener's thread takes chunks from
        self.lock = threading.Condition()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        with urllib.request.urlopen(self.url) as r:
            with self.lock:
                self.content_type = r.headers.get("Content-Type", "application/octet-stream")
                self.lock.notify_all()
            while True:
                chunk = r.read1(16384)
                if not chunk:
                    os._exit(1)
                with self.lock:
                    for queue in self.listeners:
                        queue.append(chunk)
                    self.lock.notify_all()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("upstream", nargs="+")
    args = ap.parse_args()
    mounts = {urllib.parse.urlparse(u).path: Mount(u) for u in args.upstream}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *a):
            pass

        def do_GET(self):
            mount = mounts.get(self.path)
            if not mount:
                self.send_error(404)
                return
            queue = []
            with mount.lock:
                mount.lock.wait_for(lambda: mount.content_type is not None)
                mount.listeners.append(queue)
            try:
                self.send_response(200)
                self.send_header("Content-Type", mount.content_type)
                self.end_headers()
                self.wfile.flush()
                while True:
                    with mount.lock:
                        mount.lock.wait_for(lambda: queue)
                        chunks = queue[:]
                        queue.clear()
                    for c in chunks:
                        self.wfile.write(c)
                    self.wfile.flush()
            except OSError:
                pass
            finally:
                with mount.lock:
                    mount.listeners.remove(queue)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
