#!/usr/bin/env python3
"""Serves the web page's folder on this machine with the headers a host must send.

    scripts/web_serve.py build/web/page [--port N] [--host ADDRESS]
                         [--no-isolation] [--test DIR ...]
                         [--standin JS [--standin-options TEXT]]
    scripts/web_serve.py build/web/page --headers   (only print what a host must send)

Every answer carries what a web host of the updater must send:
  Cross-Origin-Opener-Policy: same-origin     } cross-origin isolation, without
  Cross-Origin-Embedder-Policy: require-corp  } which WebAssembly threads cannot run
  Cross-Origin-Resource-Policy: same-origin
  Content-Security-Policy: only the page's own scripts, styles, images and
      WebAssembly (wasm-unsafe-eval); no other origin, no inline script. It is
      the policy index.html carries in its <meta> (the one place it is
      written), with frame-ancestors 'none', which only a header can say
  Cache-Control: no-store
and the right media types (application/wasm for the program).

--port 0 (the default) takes a free port. The first line written is
"serving http://HOST:PORT/" once the server listens.
--no-isolation leaves out the two isolation headers (to see the page's notice).
--test DIR serves DIR's files under /test/ as well (the stand-in device);
never part of the page itself.
--standin JS (test only) puts the stand-in TLB-7 into the page as served:
index.html then loads /test/standin-options.js (window.__TLB7_STANDIN__ =
TEXT) and /test/tlb7-standin.js before its own scripts, for trying the page
by hand without a device. The files on disk are not changed.
"""
import argparse
import http.server
import io
import json
import os
import posixpath
import re
import sys
import urllib.parse

POLICY_IN_PAGE = re.compile(
    rb'<meta http-equiv="Content-Security-Policy" content="([^"]+)">')


def content_security_policy(page_dir):
    """The policy a host sends with every file: the page's own, and no framing."""
    with open(os.path.join(page_dir, "index.html"), "rb") as page:
        found = POLICY_IN_PAGE.search(page.read())
    if not found:
        raise SystemExit("web_serve.py: index.html carries no Content-Security-Policy")
    return found.group(1).decode("ascii") + "; frame-ancestors 'none'"


def host_headers(page_dir, isolation=True):
    """What a host of the page must send with every file, as (name, value)."""
    headers = list(ISOLATION_HEADERS.items()) if isolation else []
    headers += [
        ("Cross-Origin-Resource-Policy", "same-origin"),
        ("Content-Security-Policy", content_security_policy(page_dir)),
        ("X-Content-Type-Options", "nosniff"),
    ]
    return headers


ISOLATION_HEADERS = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
}
MEDIA_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".wasm": "application/wasm",
    ".ico": "image/vnd.microsoft.icon",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
}


def resolve(root, relative):
    """The file under `root` that a URL path names, or None when it leaves `root`."""
    parts = [p for p in posixpath.normpath(relative).split("/") if p not in ("", ".")]
    if any(p == ".." or os.sep in p or (os.altsep and os.altsep in p) for p in parts):
        return None
    path = os.path.join(root, *parts)
    real_root = os.path.realpath(root)
    real = os.path.realpath(path)
    if real != real_root and not real.startswith(real_root + os.sep):
        return None
    return real


def make_handler(page_dir, test_dirs, isolation, standin=None, standin_options=""):
    headers = host_headers(page_dir, isolation)
    standin_files = {}
    if standin:
        standin_files["/test/tlb7-standin.js"] = open(standin, "rb").read()
        standin_files["/test/standin-options.js"] = (
            "window.__TLB7_STANDIN__ = %s;\n" % json.dumps(standin_options)).encode("utf-8")

    class PageHandler(http.server.SimpleHTTPRequestHandler):
        extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **MEDIA_TYPES)

        def send_head(self):
            path = urllib.parse.urlsplit(self.path).path
            body = standin_files.get(path)
            if body is None and standin and path in ("/", "/index.html"):
                with open(os.path.join(page_dir, "index.html"), "rb") as page:
                    body = page.read().replace(
                        b"<script ", b'<script src="/test/standin-options.js"></script>\n'
                        b'<script src="/test/tlb7-standin.js"></script>\n<script ', 1)
                path = "/index.html"
            if body is None:
                return super().send_head()
            self.send_response(200)
            self.send_header("Content-Type", MEDIA_TYPES[os.path.splitext(path)[1]])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return io.BytesIO(body)

        def translate_path(self, path):
            path = urllib.parse.unquote(urllib.parse.urlsplit(path).path)
            if path.startswith("/test/"):
                for folder in test_dirs:
                    found = resolve(folder, path[len("/test/"):])
                    if found and os.path.exists(found):
                        return found
                return os.path.join(page_dir, "\0missing")
            found = resolve(page_dir, path)
            return found if found else os.path.join(page_dir, "\0missing")

        def list_directory(self, path):
            self.send_error(404, "No listing")
            return None

        def end_headers(self):
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def log_message(self, format, *args):
            if os.environ.get("TLB7_SERVE_LOG"):
                super().log_message(format, *args)

    return PageHandler


def main():
    parser = argparse.ArgumentParser(description="Serve the updater's web page with the headers it needs.")
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--no-isolation", action="store_true", help="leave out COOP and COEP")
    parser.add_argument("--test", action="append", default=[], metavar="DIR", help="also serve DIR under /test/")
    parser.add_argument("--standin", metavar="JS", help="test only: load this stand-in device into the page")
    parser.add_argument("--standin-options", default="", metavar="TEXT", help="the stand-in's option text")
    parser.add_argument("--headers", action="store_true", help="print the headers a host must send, and end")
    args = parser.parse_args()
    page_dir = os.path.abspath(args.folder)
    if not os.path.isfile(os.path.join(page_dir, "index.html")):
        print("web_serve.py: %s has no index.html (build the page: scripts/web_build.sh)" % page_dir, file=sys.stderr)
        return 1
    if args.headers:
        for name, value in host_headers(page_dir):
            print("%s: %s" % (name, value))
        return 0
    handler = make_handler(page_dir, [os.path.abspath(d) for d in args.test], not args.no_isolation,
                           args.standin, args.standin_options)
    server = http.server.ThreadingHTTPServer((args.host, args.port), handler)
    host, port = server.server_address[:2]
    print("serving http://%s:%d/" % (host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
