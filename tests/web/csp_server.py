"""A static file server for the page on 127.0.0.1, every answer under the page's
Content-Security-Policy, that remembers the paths asked for. Optionally cross-origin isolated
(the page's own files only, as always): the page's clock then counts in microseconds rather
than tenths of a millisecond, for measuring."""

import functools
import http.server
import threading

CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'"


class _Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".svg": "image/svg+xml",
    }

    def end_headers(self):
        if self.server.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Content-Security-Policy", CSP)
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        self.server.requests.append(self.path)
        super().do_GET()

    def log_message(self, *args):
        pass


class Server:
    """Serves `root` on a free port of 127.0.0.1 until stop(); `isolated` adds the headers that
    make the page cross-origin isolated."""

    def __init__(self, root, isolated=False):
        handler = functools.partial(_Handler, directory=str(root))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.requests = []
        self.httpd.isolated = isolated
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        host, port = self.httpd.server_address
        return f"http://{host}:{port}/"

    @property
    def requests(self):
        return self.httpd.requests

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
