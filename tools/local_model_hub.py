#!/usr/bin/python3
"""A local stand-in for the model hub, for tests. Serves the repositories found below ROOT
(ROOT/<owner>/<name>/...) on 127.0.0.1 with the two kinds of request the engines send:

    GET /api/models/<owner>/<name>/tree/main[/<dir>]   -> JSON listing of that directory
    GET /<owner>/<name>/resolve/main/<path>             -> the file's bytes

It also answers as an HTTP proxy (absolute request URIs), so that proxy settings can be
tested for real. Tests steer it through /_hub/ (never logged):

    POST /_hub/fault   {"pattern": "<fnmatch on the request path>", "mode": ..., "times": n}
         modes: "429", "503", "html", "404json", "truncate" (half the body, then the
                connection closes), "cut" (60 % of the file, then the connection closes),
                "slow", "stall" (one byte, then nothing for 30 s),
                "ignore-range" (200 with the whole file even when a Range was asked for),
                "wrong-byte" (the file with one byte changed),
                "redirect" (to http://localhost:<port>/_blob<path>),
                "redirect-file" (to file:///etc/hostname, which a client must refuse)
    POST /_hub/clear   forget faults, the request log and the byte counts
    GET  /_hub/sent    -> {"<repo>/<path>": bytes of that file's content sent so far}

Files are served with Range support ("bytes=N-" and "bytes=N-M", answered 206). Listings
give large files (model weights by extension, or over 10 MB) an "lfs" object with the
content's sha256 and size, as the hub does; other files carry only a blob "oid".

A directory holding ".listing.json" is listed as that file says, word for word.
    GET  /_hub/requests  -> [{"method", "path", "authorization", "range", "proxied"}, ...]

    /usr/bin/python3 tools/local_model_hub.py ROOT PORT_FILE

The port (chosen by the system) is written to PORT_FILE once the server listens.
"""

import fnmatch
import hashlib
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
FAULTS = []      # [{"pattern", "mode", "times"}], first match wins
REQUESTS = []
SENT = {}        # "<repo>/<path>" -> content bytes sent
LFS_SUFFIXES = (".onnx", ".onnx_data", ".data", ".bin", ".safetensors", ".weight")
HTML = b"<!DOCTYPE html>\n<html><head><title>Too Many Requests</title></head>" \
       b"<body><h1>We had to rate limit you.</h1><p>Please try again later.</p></body></html>\n"


def take_fault(path):
    with LOCK:
        for fault in FAULTS:
            if fnmatch.fnmatchcase(path, fault["pattern"]):
                if fault["times"] == 0:
                    continue
                if fault["times"] > 0:
                    fault["times"] -= 1
                return fault["mode"]
    return None


class Hub(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, value):
        self.send_body(status, json.dumps(value).encode(), "application/json")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        with LOCK:
            if self.path == "/_hub/fault":
                FAULTS.append({"pattern": body["pattern"], "mode": body["mode"],
                               "times": int(body.get("times", -1))})
            elif self.path == "/_hub/clear":
                FAULTS.clear()
                REQUESTS.clear()
                SENT.clear()
            else:
                return self.send_json(404, {"error": "unknown control"})
        self.send_json(200, {"ok": True})

    def do_GET(self):
        raw = self.path
        proxied = raw.startswith("http://") or raw.startswith("https://")
        if proxied:
            raw = urllib.parse.urlsplit(raw).path or "/"
            query = urllib.parse.urlsplit(self.path).query
            raw += ("?" + query) if query else ""
        if raw == "/_hub/requests":
            with LOCK:
                return self.send_json(200, list(REQUESTS))
        if raw == "/_hub/sent":
            with LOCK:
                return self.send_json(200, dict(SENT))
        with LOCK:
            REQUESTS.append({"method": "GET", "path": raw,
                             "authorization": self.headers.get("Authorization"),
                             "range": self.headers.get("Range"),
                             "proxied": proxied})
        path = urllib.parse.unquote(raw.split("?", 1)[0])
        # A redirect's target is answered plainly, or a redirect fault would loop.
        fault = None if path.startswith("/_blob/") else take_fault(path)
        if fault == "429" or fault == "503":
            return self.send_json(int(fault), {"error": "busy"})
        if fault == "html":
            return self.send_body(200, HTML, "text/html")
        if fault == "404json":
            return self.send_json(404, {"error": "Repository not found"})
        if fault == "redirect":
            self.send_response(302)
            # To another host name of this server, as the hub sends large files elsewhere.
            self.send_header("Location", "http://localhost:%d/_blob%s" %
                             (self.server.server_address[1], raw))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if fault == "redirect-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/_blob/"):
            path = path[len("/_blob"):]
        if path.startswith("/api/models/"):
            return self.listing(path[len("/api/models/"):], fault)
        parts = path.lstrip("/").split("/", 4)
        if len(parts) == 5 and parts[2] == "resolve" and parts[3] == "main":
            return self.file(parts[0] + "/" + parts[1], parts[4], fault)
        self.send_json(404, {"error": "Entry not found"})

    def inside(self, *parts):
        base = os.path.realpath(self.root)
        target = os.path.realpath(os.path.join(base, *parts))
        return target if target == base or target.startswith(base + os.sep) else None

    def listing(self, rest, fault):
        parts = rest.split("/", 4)
        if len(parts) < 4 or parts[2] != "tree" or parts[3] != "main":
            return self.send_json(404, {"error": "Invalid listing"})
        repo = parts[0] + "/" + parts[1]
        sub = parts[4] if len(parts) == 5 else ""
        folder = self.inside(repo, sub)
        if not folder or not os.path.isdir(folder):
            return self.send_json(404, {"error": "Entry not found"})
        manifest = os.path.join(folder, ".listing.json")
        if os.path.exists(manifest):
            # A directory may dictate its own listing (hostile paths, missing sizes).
            with open(manifest, "rb") as f:
                return self.send_body(200, f.read(), "application/json")
        entries = []
        for name in sorted(os.listdir(folder)):
            if name.startswith("."):
                continue
            full = os.path.join(folder, name)
            path = (sub + "/" + name) if sub else name
            if os.path.isdir(full):
                entries.append({"type": "directory", "oid": "0", "size": 0, "path": path})
            else:
                size = os.path.getsize(full)
                entry = {"type": "file", "oid": blob_oid(full), "size": size, "path": path}
                if name.endswith(LFS_SUFFIXES) or size > 10 * 1024 * 1024:
                    entry["lfs"] = {"oid": sha256_of(full), "size": size,
                                    "pointerSize": 134}
                entries.append(entry)
        self.send_json(200, entries)

    def send_content(self, key, data):
        """Writes file content, counting what reaches the socket."""
        try:
            self.wfile.write(data)
            self.wfile.flush()
        finally:
            with LOCK:
                SENT[key] = SENT.get(key, 0) + len(data)

    def requested_range(self, length):
        """(start, end) of a "bytes=N-[M]" Range, None without one, "bad" when unsatisfiable."""
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes="):
            return None
        first, _, last = header[len("bytes="):].partition("-")
        try:
            start = int(first)
            end = int(last) if last else length - 1
        except ValueError:
            return None
        if start >= length or end < start:
            return "bad"
        return start, min(end, length - 1)

    def file(self, repo, path, fault):
        target = self.inside(repo, path)
        if not target or not os.path.isfile(target):
            return self.send_json(404, {"error": "Entry not found"})
        with open(target, "rb") as f:
            whole = f.read()
        key = repo + "/" + path
        if fault == "wrong-byte" and whole:
            middle = len(whole) // 2
            whole = whole[:middle] + bytes([whole[middle] ^ 0xFF]) + whole[middle + 1:]
        wanted = None if fault == "ignore-range" else self.requested_range(len(whole))
        if wanted == "bad":
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(whole))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = whole if wanted is None else whole[wanted[0]:wanted[1] + 1]
        self.send_response(200 if wanted is None else 206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        if wanted is not None:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (wanted[0], wanted[1], len(whole)))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault == "truncate":
            self.send_content(key, body[: len(body) // 2])
            self.close_connection = True
            return
        if fault == "cut":
            # 60 % of the whole file, counted from its start, whatever part was asked for.
            offset = 0 if wanted is None else wanted[0]
            self.send_content(key, body[: max(0, len(whole) * 6 // 10 - offset)])
            self.close_connection = True
            return
        if fault == "stall":
            self.send_content(key, body[:1])
            time.sleep(30)
            self.close_connection = True
            return
        if fault == "slow":
            step = max(1, len(body) // 8)
            for start in range(0, len(body), step):
                self.send_content(key, body[start:start + step])
                time.sleep(0.05)
            return
        self.send_content(key, body)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def blob_oid(path):
    """The git blob hash of a file: what the hub lists as "oid" (never the content's hash)."""
    with open(path, "rb") as f:
        data = f.read()
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up mid-answer (time-outs, cancellations) are part of the tests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    root, port_file = sys.argv[1], sys.argv[2]
    Hub.root = root
    server = Server(("127.0.0.1", 0), Hub)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
