#!/usr/bin/env python3
"""Stand-in pages for the shell's X11 tests, in place of the manager.

/300 is a queue page with a "content" element; /order_dialog/ID a dialog page
whose first title is ID. Both poll /cmd/NAME (the text of the file NAME in the
command folder, empty when missing) and take it as their document title when
it is not empty: "main_title" for the queue page, "dialog_ID" for a dialog.
Every request path is appended to requests.log in the command folder. While
the file "hang_queue" exists there, /300 waits in its head for a script that
never arrives (/hang answers only after 60 s), so its load never finishes.

usage: serve_pages.py HOST PORT COMMAND_DIR
"""
import http.server
import os
import socket
import sys
import time

HANGING = """<!DOCTYPE html><html><head><title>queue</title>
<script src="/hang"></script></head><body><div id="content"></div></body></html>"""

QUEUE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>queue</title>
<style>body{margin:0;background:#f0e68c;font:20px sans-serif}</style></head>
<body><div id="content"><h1>Queue</h1><p>test page</p></div>
<script>
setInterval(function () {
  fetch('/cmd/main_title').then(r => r.text()).then(t => {
    if (t && t !== document.title) document.title = t;
  });
}, 150);
</script></body></html>"""

DIALOG = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>%(id)s</title>
<style>body{margin:0;background:#98fb98;font:32px sans-serif}</style></head>
<body><div id="content"><h1>Order %(id)s</h1></div>
<script>
setInterval(function () {
  fetch('/cmd/dialog_%(id)s').then(r => r.text()).then(t => {
    if (t && t !== document.title) document.title = t;
  });
}, 150);
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(self.server.cmd_dir, "requests.log"), "a") as f:
            f.write(self.path + "\n")
        if self.path == "/300":
            hang = os.path.exists(os.path.join(self.server.cmd_dir, "hang_queue"))
            self.reply(HANGING if hang else QUEUE)
        elif self.path == "/hang":
            time.sleep(60)
            self.reply("", "text/javascript")
        elif self.path.startswith("/order_dialog/"):
            self.reply(DIALOG % {"id": self.path[len("/order_dialog/"):]})
        elif self.path.startswith("/cmd/"):
            name = os.path.basename(self.path[len("/cmd/"):])
            try:
                with open(os.path.join(self.server.cmd_dir, name)) as f:
                    self.reply(f.read().strip(), "text/plain")
            except OSError:
                self.reply("", "text/plain")
        else:
            self.send_error(404)

    def reply(self, text, kind="text/html"):
        body = text.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    host, port, cmd_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if ":" in host:
        Server.address_family = socket.AF_INET6
    server = Server((host, port), Handler)
    server.cmd_dir = cmd_dir
    server.serve_forever()


if __name__ == "__main__":
    main()
