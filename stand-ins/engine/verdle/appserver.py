"""A demo app of the stand-in catalog: one small page on a loopback port.

The engine runs this file by path with whatever Python it was given, so it
imports nothing from the verdle package. Its standard output and error are
the app's verdle.log.
"""
import argparse
import html
import http.server
import json
import os
import signal
import sys
import time


def main():
    parser = argparse.ArgumentParser(prog="appserver")
    parser.add_argument("--id", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--crash", action="store_true")
    args = parser.parse_args()

    if args.crash:
        print(f"{args.id}: could not open its notebook in data/ (it is locked); giving up.", flush=True)
        sys.exit(3)

    page_file = os.path.join(args.folder, "app", "index.html")
    try:
        with open(page_file, encoding="utf-8") as f:
            page = f.read()
    except OSError:
        page = f"<!doctype html><title>{html.escape(args.name)}</title><h1>{html.escape(args.name)}</h1>"
    body = page.encode("utf-8")
    began = time.time()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/health":
                reply = json.dumps({"id": args.id, "ok": True, "uptime": int(time.time() - began)}).encode()
                self.answer(200, "application/json", reply)
            elif self.path in ("/", "/index.html"):
                self.answer(200, "text/html; charset=utf-8", body)
            else:
                self.answer(404, "text/plain; charset=utf-8", b"Nothing here.\n")

        def answer(self, status, kind, data):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, fmt, *values):
            if self.path == "/health":
                return  # the verdle asks every few seconds; the log is for the app's own words
            print(f"{args.id}: {self.address_string()} {fmt % values}", flush=True)

    def on_term(_signum, _frame):
        print(f"{args.id}: asked to stop, stopping.", flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, on_term)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print(f"{args.id} {args.version} is listening on http://127.0.0.1:{args.port}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
