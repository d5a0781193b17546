"""The Verdle service stand-in: a loopback HTTPS server for the catalog's manifests and art.

    python3 server.py --tls-dir DIR [--port N] [--until-stdin-closes]

DIR receives cert.pem and key.pem (a self-signed certificate for 127.0.0.1 and
localhost, made with openssl when they are missing); a client trusts cert.pem
and nothing else. The first line on standard output is the port; the server
then runs until it is killed.

Routes are a small dispatch table (ROUTES): a method, a path pattern and a
handler that takes the request and answers a Reply.

    GET /manifests/{id}.json   the demo apps' manifests; special ids:
                               missing-app 404, server-error 500, html-body,
                               null-body, slow-head (60 s before the status line),
                               slow-body (60 s between head and body),
                               broken-body (closes short of its Content-Length),
                               no-media, not-png (its icon is not a PNG)
    GET /icons/{id}.png        16 x 16 icons; not-png answers JPEG-like bytes
    GET /headers/{id}.png      header art
    GET|POST|PUT /echo         the request as seen: method, path, headers, body
    GET /redirect/{path}       302 to /{path}
    GET /launcher/latest.json  the launcher's update feed; ?feed= picks it: newer
                               (the default), same (the launcher's own version),
                               bare (newer, without notes and date), malformed,
                               error (500), signed (0.2.0 with the installer a test
                               signed: &dir= names its folder, &case= picks the answer)
    GET /launcher/installer    that folder's installer.sh; ?dir= as above, ?case=:
                               good (the default), tampered (one byte changed),
                               other-version (signed as another version), no-length
                               (no Content-Length), longer (more bytes than announced)

The signed folder (a temporary "verdle-update-test-*" folder) holds installer.sh,
installer.sh.minisig (signed as 0.2.0) and other-version.minisig.

Seeds and comments, kept in memory for as long as the server runs:

    GET  /api/seeds/mine           the account check: 200 with the account's seeds
    GET  /api/seeds/{id}/social    an app's seeds and comments; no token is needed
    POST /api/seeds/{id}/seed      gives the account's seed, or takes it back
    POST /api/seeds/{id}/comments  body {"text": ...} and nothing else, 1 to 1000
                                   characters; answers the app's view afterwards
    GET  /api/social/counts        {"apps": {id: {"seeds": n, "comments": n}}}

The one account's token is TEST_TOKEN, "verdle_" followed by "5eed" ten times.
Any other token sent (an Authorization header that is not "Bearer TEST_TOKEN")
is answered 401; the seed and comment routes also answer 401 without one. The
account check also knows status tokens: "verdle_", a three-digit status and 37
zeros answers that status (verdle_2000...0 answers 200 with a body that is not
JSON).

Special app ids, on the three per-app routes before anything else: signed-out
(401), broken-401 (401 whose body closes short), unverified (403), rate-limited
(429, Retry-After 3601), rate-limited-date (429, an HTTP-date Retry-After),
rate-limited-bare (429, no Retry-After), missing-app (404 with an "error" text),
leaky-error (404 whose "error" text quotes the sent token twice), empty-error
(404, "error" is ""), server-error (500, HTML), json-error (500 with an "error"
text), not-json (200, HTML), no-content (204), latin1 (200, labelled ISO-8859-1,
a comment with the bytes E9 and 80), utf16-bom (200, UTF-16LE with a byte-order mark and a
wrong charset label), who-asks (200, two comments whose texts are the request's
Authorization and User-Agent headers), seeds-only ({"seeds": 4, "comments": []}),
thumbs-two ({"thumbs": 4, "comments": [{}, {}]}), null-reply (null), list-reply
([]). Every other id is an app with its own seeds and comments.

A path that starts with /as/{switch} is served as the rest of the path with a
switch for the counts: counts-500 (500), counts-apps-list ({"apps": []}),
counts-not-json (200, HTML). The per-app routes ignore the switch, so a client
whose service address ends in /as/{switch} meets a failing bulk count and
working per-app replies.
"""
import argparse
import http.server
import json
import os
import re
import ssl
import struct
import subprocess
import sys
import tempfile
import base64
import urllib.parse
import threading
import time
import zlib
from dataclasses import dataclass, field

# The demo apps of the stand-in engine's catalog, as the service describes them.
APPS = {
    "hello-notes": {
        "name": "Hello Notes", "version": "1.2.0", "author": "Ines Marlow", "license": "MIT",
        "pitch": "A notepad that keeps your thoughts on this computer.",
        "description": "Hello Notes keeps short notes in its own folder and pins the ones you need.",
        "ports": [8731], "models": [], "prefers": ["chat"], "npuUnits": None,
        "permissions": ["files"], "entry": "app.py", "verified": True,
        "addedAt": "2024-11-02T09:30:00Z", "colour": (0x3c, 0x9a, 0x5f),
    },
    "pixel-garden": {
        "name": "Pixel Garden", "version": "0.9.3", "author": "Tomas Vell", "license": "Apache-2.0",
        "pitch": "Grow a tiny garden out of the photos you describe to it.",
        "description": "",
        "ports": [8732], "models": ["vision"], "prefers": [], "npuUnits": 2,
        "permissions": ["files", "camera", "device"], "entry": "app.py", "verified": False,
        "addedAt": "2025-01-15T12:00:00Z", "colour": (0xd9, 0x7b, 0x29),
    },
    "tiny-chat": {
        "name": "Tiny Chat", "version": "2.0.1", "author": "Ines Marlow", "license": None,
        "pitch": "A small chat window onto the model on your Zindle.",
        "description": "Talk to the chat model your Zindle has loaded, without leaving this computer.",
        "ports": [8733], "models": ["chat"], "prefers": [], "npuUnits": 3,
        "permissions": ["network", "device", "microphone"], "entry": "app.py", "verified": True,
        "addedAt": "2024-06-20T08:00:00Z", "colour": (0x2f, 0x6f, 0xc4),
    },
    "word-sprout": {
        "name": "Word Sprout", "version": "0.1.0", "author": None, "license": "MIT",
        "pitch": "A word game that grows a new puzzle every morning.",
        "description": "",
        "ports": [8734], "models": [], "prefers": [], "npuUnits": None,
        "permissions": [], "entry": "app.py", "verified": False,
        "addedAt": "2025-03-01T07:00:00Z", "colour": (0x9b, 0x4f, 0xb8),
    },
}

PYTHON = "3.11"


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: str = "application/json"
    headers: dict = field(default_factory=dict)
    # Seconds to wait before the status line, and between the head and the body.
    head_delay: float = 0
    body_delay: float = 0
    # A Content-Length other than the body's: the connection closes after the body.
    declared_length: int | None = None
    # No Content-Length at all: the body ends with the connection.
    no_length: bool = False


def json_reply(value, status=200):
    return Reply(status, json.dumps(value, indent=2).encode() + b"\n")


def text_reply(status, text, content_type="text/plain; charset=utf-8"):
    return Reply(status, text.encode(), content_type)


# ---------------------------------------------------------------- pictures

def png(width, height, pixel):
    """An 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def icon_png(colour):
    # A filled disc on a clear square, so the alpha channel matters.
    def pixel(x, y):
        inside = (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 7.5 ** 2
        return (*colour, 255) if inside else (0, 0, 0, 0)
    return png(16, 16, pixel)


def header_png(colour):
    return png(64, 24, lambda x, y: (*colour, 255 if (x + y) % 8 else 160))


# Starts like a JPEG file and is nothing else.
NOT_PNG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + b"\x00" * 32 + b"\xff\xd9"


# ---------------------------------------------------------------- manifests

def manifest(app_id, app):
    device = {"models": app["models"], "prefers": app["prefers"]}
    if app["npuUnits"] is not None:
        device["npuUnits"] = app["npuUnits"]
    doc = {
        "id": app_id,
        "name": app["name"],
        "version": app["version"],
        "pitch": app["pitch"],
        "description": app["description"],
        "media": {"icon": f"/icons/{app_id}.png", "header": f"/headers/{app_id}.png"},
        "requires": {"python": PYTHON, "ports": app["ports"], "device": device},
        "permissions": app["permissions"],
        "entry": app["entry"],
        "verified": app["verified"],
        "addedAt": app["addedAt"],
    }
    if app["author"]:
        doc["author"] = {"name": app["author"]}
    if app["license"]:
        doc["license"] = app["license"]
    return doc


def scenario_manifest(app_id):
    body = json.dumps(manifest("hello-notes", APPS["hello-notes"])).encode()
    return {
        "missing-app": lambda: text_reply(404, "no such app"),
        "server-error": lambda: text_reply(500, "the catalog fell over"),
        "html-body": lambda: text_reply(200, "<!doctype html><title>Verdle</title><p>Welcome!</p>",
                                        "text/html; charset=utf-8"),
        "null-body": lambda: Reply(200, b"null"),
        "slow-head": lambda: Reply(200, body, head_delay=60),
        "slow-body": lambda: Reply(200, body, body_delay=60),
        "broken-body": lambda: Reply(200, body[: len(body) // 2], declared_length=len(body)),
        "no-media": lambda: json_reply({"id": "no-media", "name": "No Media"}),
        "not-png": lambda: json_reply({"id": "not-png", "media": {"icon": "/icons/not-png.png"}}),
    }.get(app_id)


def get_manifest(request, app_id):
    special = scenario_manifest(app_id)
    if special:
        return special()
    app = APPS.get(app_id)
    if app is None:
        return text_reply(404, "no such app")
    return json_reply(manifest(app_id, app))


def get_icon(request, app_id):
    if app_id == "not-png":
        return Reply(200, NOT_PNG, "image/png")
    app = APPS.get(app_id)
    if app is None:
        return text_reply(404, "no such icon")
    return Reply(200, icon_png(app["colour"]), "image/png")


def get_header(request, app_id):
    app = APPS.get(app_id)
    if app is None:
        return text_reply(404, "no such picture")
    return Reply(200, header_png(app["colour"]), "image/png")


def echo(request):
    """The request as the server saw it, for checking what a client sends."""
    return json_reply({
        "method": request.command,
        "path": request.path,
        "headers": [[name, value] for name, value in request.headers.items()],
        "body": request.body.decode("utf-8", "replace"),
    })


def redirect(request, target):
    return Reply(302, b"", "text/plain", headers={"Location": "/" + target})


# ---------------------------------------------------------------- launcher feed

LAUNCHER_VERSION = "0.1.5"


def query_of(request):
    query = request.path.split("?", 1)[1] if "?" in request.path else ""
    return {name: values[0] for name, values in urllib.parse.parse_qs(query).items()}


def signed_folder(query):
    """The test's folder of signed files, or None when the query names no such folder."""
    folder = query.get("dir", "")
    if not os.path.basename(folder).startswith("verdle-update-test-") or not os.path.isdir(folder):
        return None
    return folder


def read_bytes(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def signed_feed(request, query):
    folder = signed_folder(query)
    if folder is None:
        return text_reply(404, "no such folder")
    case = query.get("case", "good")
    signature = "other-version.minisig" if case == "other-version" else "installer.sh.minisig"
    host = request.headers.get("Host", "127.0.0.1")
    url = f"https://{host}/launcher/installer?" + urllib.parse.urlencode({"dir": folder, "case": case})
    entry = {"url": url, "signature": base64.b64encode(read_bytes(folder, signature)).decode()}
    return json_reply({"version": "0.2.0", "notes": "Signed.",
                       "platforms": {key: entry for key in ("linux-x86_64", "linux-aarch64")}})


def launcher_installer(request):
    query = query_of(request)
    folder = signed_folder(query)
    if folder is None:
        return text_reply(404, "no such folder")
    body = read_bytes(folder, "installer.sh")
    case = query.get("case", "good")
    if case == "tampered":
        return Reply(200, body[:-1] + bytes([body[-1] ^ 1]), "application/octet-stream")
    if case == "no-length":
        return Reply(200, body, "application/octet-stream", no_length=True)
    if case == "longer":
        return Reply(200, body + b"# more than announced\n" * 4, "application/octet-stream",
                     declared_length=len(body))
    return Reply(200, body, "application/octet-stream")


def launcher_feed(request):
    query = query_of(request)
    switch = query.get("feed", "newer")
    if switch == "signed":
        return signed_feed(request, query)
    platforms = {key: {"url": f"https://127.0.0.1/launcher/{key}.tar.gz", "signature": "c2lnbmF0dXJl"}
                 for key in ("linux-x86_64", "linux-aarch64")}
    if switch == "error":
        return text_reply(500, "the feed fell over")
    if switch == "malformed":
        return Reply(200, b'{"version": "0.2.0", "platforms": ')
    if switch == "same":
        return json_reply({"version": LAUNCHER_VERSION, "notes": "Nothing new.", "platforms": platforms})
    if switch == "bare":
        return json_reply({"version": "0.2.0", "platforms": platforms})
    return json_reply({"version": "0.2.0", "notes": "Faster start.\nA new tray.",
                       "pub_date": "2026-10-01T09:30:00Z", "platforms": platforms})


# ---------------------------------------------------------------- seeds and comments

TEST_TOKEN = "verdle_" + "5eed" * 10
ACCOUNT = {"name": "Test Account", "handle": "tester", "avatar": None}


class SocialState:
    """The service's seeds and comments; one account signs in, everyone else is counted."""

    def __init__(self):
        self.lock = threading.Lock()
        self.others = {"hello-notes": 12, "tiny-chat": 3, "word-sprout": 1}
        self.mine = set()
        self.comments = {
            "hello-notes": [
                {"id": "c1", "author": {"name": "Ines Marlow", "handle": "ines", "avatar": None},
                 "text": "Keeps my lists tidy.", "at": "2025-02-01T10:00:00Z", "canDelete": False},
                # An author with neither handle nor avatar, as older comments are stored.
                {"id": "c2", "author": {"name": "Tomas Vell"}, "text": "Small and quick.",
                 "at": "2025-02-03T18:45:00Z"},
            ],
        }
        self.next_id = 3

    def view(self, app_id, signed_in):
        seeds = self.others.get(app_id, 0) + (1 if app_id in self.mine else 0)
        comments = []
        for c in self.comments.get(app_id, []):
            mine = c.get("byAccount", False)
            shown = {k: v for k, v in c.items() if k != "byAccount"}
            if mine:
                shown["canDelete"] = signed_in
            comments.append(shown)
        return {"seeds": seeds, "thumbs": seeds, "mine": signed_in and app_id in self.mine, "comments": comments}

    def toggle(self, app_id):
        if app_id in self.mine:
            self.mine.discard(app_id)
        else:
            self.mine.add(app_id)

    def add_comment(self, app_id, text):
        self.comments.setdefault(app_id, []).append({
            "id": f"c{self.next_id}", "author": dict(ACCOUNT), "text": text,
            "at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "byAccount": True})
        self.next_id += 1

    def counts(self):
        ids = set(self.others) | self.mine | set(self.comments)
        return {"apps": {i: {"seeds": self.others.get(i, 0) + (1 if i in self.mine else 0),
                             "comments": len(self.comments.get(i, []))} for i in sorted(ids)}}


SOCIAL = SocialState()


def bearer(request):
    """The token of the request's Authorization header: None without one."""
    value = request.headers.get("Authorization")
    if value is None:
        return None
    return value[len("Bearer "):] if value.startswith("Bearer ") else value


def refused(status, text):
    return json_reply({"error": text}, status)


def special_social(request, app_id):
    token = bearer(request)
    agent = request.headers.get("User-Agent", "")
    latin1 = json.dumps({"seeds": 1, "comments": [
        {"id": "l1", "author": {"name": "Zo\u00eb"}, "text": "Caf\u00e9 \u20ac", "at": "2025-01-01T00:00:00Z"}]},
        ensure_ascii=False).replace("\u20ac", "\x80")
    utf16 = json.dumps({"seeds": 2, "comments": [
        {"id": "u1", "author": {"name": "\u6f22"}, "text": "\u00e9t\u00e9", "at": "2025-01-01T00:00:00Z"}]},
        ensure_ascii=False)

    def who_asks():
        seen = [("auth", request.headers.get("Authorization", "")), ("agent", agent)]
        return json_reply({"comments": [{"id": i, "author": {"name": "stand-in"}, "text": t,
                                         "at": "2025-01-01T00:00:00Z"} for i, t in seen]})

    return {
        "signed-out": lambda: refused(401, "Sign in first."),
        "broken-401": lambda: Reply(401, b'{"error": "Sign in first, ple', declared_length=60),
        "unverified": lambda: refused(403, "Verify your Zindle first."),
        "rate-limited": lambda: Reply(429, b'{"error": "slow down"}', headers={"Retry-After": "3601"}),
        "rate-limited-date": lambda: Reply(429, b"{}", headers={"Retry-After": "Wed, 21 Oct 2026 07:28:00 GMT"}),
        "rate-limited-bare": lambda: Reply(429, b"{}"),
        "missing-app": lambda: refused(404, "There is no missing-app in the catalog."),
        "leaky-error": lambda: refused(404, f"The token {token} was refused; {token} is not on file."),
        "empty-error": lambda: refused(404, ""),
        "server-error": lambda: text_reply(500, "<!doctype html><title>Oops</title>", "text/html"),
        "json-error": lambda: refused(500, "The seeds are resting."),
        "not-json": lambda: text_reply(200, "<!doctype html><p>Seeds!</p>", "text/html; charset=utf-8"),
        "no-content": lambda: Reply(204, b""),
        "latin1": lambda: Reply(200, latin1.encode("latin-1"), "application/json; charset=ISO-8859-1"),
        "utf16-bom": lambda: Reply(200, b"\xff\xfe" + utf16.encode("utf-16-le"),
                                   "application/json; charset=iso-8859-2"),
        "who-asks": who_asks,
        "seeds-only": lambda: json_reply({"seeds": 4, "comments": []}),
        "thumbs-two": lambda: json_reply({"thumbs": 4, "comments": [{}, {}]}),
        "null-reply": lambda: Reply(200, b"null"),
        "list-reply": lambda: Reply(200, b"[]"),
    }.get(app_id)


def wrong_token(request):
    token = bearer(request)
    return token is not None and token != TEST_TOKEN


def seeds_mine(request):
    token = bearer(request)
    coded = re.fullmatch(r"verdle_([1-5][0-9][0-9])0{37}", token or "")
    if coded:
        status = int(coded.group(1))
        if status == 200:
            return text_reply(200, "<!doctype html><p>Hello</p>", "text/html")
        return refused(status, "The account check says no.")
    if token != TEST_TOKEN:
        return refused(401, "That token is not known here.")
    with SOCIAL.lock:
        return json_reply({"seeds": sorted(SOCIAL.mine)})


def app_social(request, app_id):
    special = special_social(request, app_id)
    if special:
        return special()
    if wrong_token(request):
        return refused(401, "That token is not known here.")
    with SOCIAL.lock:
        return json_reply(SOCIAL.view(app_id, bearer(request) == TEST_TOKEN))


def app_seed(request, app_id):
    special = special_social(request, app_id)
    if special:
        return special()
    if bearer(request) != TEST_TOKEN:
        return refused(401, "Sign in to give seeds.")
    with SOCIAL.lock:
        SOCIAL.toggle(app_id)
        return json_reply(SOCIAL.view(app_id, True))


def app_comment(request, app_id):
    special = special_social(request, app_id)
    if special:
        return special()
    if bearer(request) != TEST_TOKEN:
        return refused(401, "Sign in to comment.")
    try:
        doc = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return refused(400, "The comment is not JSON.")
    if request.headers.get("Content-Type") != "application/json":
        return refused(400, "A comment comes as application/json.")
    if not isinstance(doc, dict) or set(doc) != {"text"} or not isinstance(doc["text"], str):
        return refused(400, "A comment is {\"text\": ...} and nothing else.")
    if not 1 <= len(doc["text"]) <= 1000:
        return refused(400, "A comment has 1 to 1000 characters.")
    with SOCIAL.lock:
        SOCIAL.add_comment(app_id, doc["text"])
        return json_reply(SOCIAL.view(app_id, True))


def social_counts(request):
    switch = getattr(request, "switch", None)
    if switch == "counts-500":
        return text_reply(500, "the counts fell over")
    if switch == "counts-apps-list":
        return json_reply({"apps": []})
    if switch == "counts-not-json":
        return text_reply(200, "<!doctype html><p>Counts</p>", "text/html")
    with SOCIAL.lock:
        return json_reply(SOCIAL.counts())


ROUTES = [
    ("GET", r"/launcher/latest\.json", launcher_feed),
    ("GET", r"/launcher/installer", launcher_installer),
    ("GET", r"/echo", echo),
    ("POST", r"/echo", echo),
    ("PUT", r"/echo", echo),
    ("GET", r"/redirect/(.*)", redirect),
    ("GET", r"/manifests/([^/]*)\.json", get_manifest),
    ("GET", r"/icons/([^/]*)\.png", get_icon),
    ("GET", r"/headers/([^/]*)\.png", get_header),
    ("GET", r"/api/seeds/mine", seeds_mine),
    ("GET", r"/api/seeds/([^/]*)/social", app_social),
    ("POST", r"/api/seeds/([^/]*)/seed", app_seed),
    ("POST", r"/api/seeds/([^/]*)/comments", app_comment),
    ("GET", r"/api/social/counts", social_counts),
]
ROUTES = [(method, re.compile(pattern), handler) for method, pattern, handler in ROUTES]


def dispatch(request):
    path = request.path.split("?", 1)[0]
    switched = re.fullmatch(r"/as/([^/]+)(/.*)", path)
    if switched:
        request.switch, path = switched.groups()
    for route_method, pattern, handler in ROUTES:
        found = pattern.fullmatch(path)
        if found and route_method == request.command:
            return handler(request, *found.groups())
    return text_reply(404, "not found")


# ---------------------------------------------------------------- serving

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "verdle-service-stand-in"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length > 0 else b""
        reply = dispatch(self)
        if reply.head_delay:
            time.sleep(reply.head_delay)
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        length = reply.declared_length if reply.declared_length is not None else len(reply.body)
        ends_with_connection = reply.declared_length is not None or reply.no_length
        if not reply.no_length:
            self.send_header("Content-Length", str(length))
        for name, value in reply.headers.items():
            self.send_header(name, value)
        if ends_with_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        if reply.body_delay:
            time.sleep(reply.body_delay)
        self.wfile.write(reply.body)
        self.wfile.flush()
        if ends_with_connection:
            self.close_connection = True

    do_GET = answer
    do_POST = answer
    do_PUT = answer

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Many clients connect at once in tests; a short backlog drops their SYNs for a second.
    request_queue_size = 128

    def __init__(self, port, context):
        self.context = context
        super().__init__(("127.0.0.1", port), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so one slow client holds up no other.
        request.settimeout(30)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        # Clients that give up mid-answer are part of the tests.
        pass


def ensure_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as work:
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
             "-keyout", os.path.join(work, "key.pem"), "-out", os.path.join(work, "cert.pem")],
            check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.replace(os.path.join(work, "key.pem"), key)
        os.replace(os.path.join(work, "cert.pem"), cert)
    return cert, key


def main():
    parser = argparse.ArgumentParser(prog="server")
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--until-stdin-closes", action="store_true",
                        help="end when standard input reaches its end (the test that started it is gone)")
    args = parser.parse_args()

    cert, key = ensure_certificate(args.tls_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])

    server = Server(args.port, context)
    print(server.server_address[1], flush=True)
    if args.until_stdin_closes:
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
