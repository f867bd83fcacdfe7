#!/usr/bin/env python3
"""Runs one command while nginx serves a folder on loopback.

    with_nginx.py --root DIR --log F -- CMD ARGS...

nginx serves ranges with strong ETags, as a real update server would, and NAME.gz in
place of NAME to a client that accepts gzip (gzip_static). The command gets the same
variables as with with_server.py: ZU_HTTP_PORT, ZU_WWW_ROOT, ZU_WWW_ROOT_WIN and
ZU_SERVER_LOG (one JSON object a request, with the body bytes sent, the Accept-Encoding
asked and the Content-Encoding answered).
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from with_server import stop_process, wine_path

CONFIG = """\
daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
{user}
events {{ worker_connections 64; }}
http {{
    log_format zu escape=json '{{"method": "$request_method", "path": "$request_uri", '
                              '"status": $status, "bytes_sent": $body_bytes_sent, '
                              '"range": "$http_range", "if_range": "$http_if_range", '
                              '"accept_encoding": "$http_accept_encoding", '
                              '"content_encoding": "$sent_http_content_encoding"}}';
    access_log {log} zu;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        gzip_static on;
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("nginx exited with status %d" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nginx not listening after %.0f s" % timeout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    root = os.path.abspath(args.root)
    log = os.path.abspath(args.log)
    os.makedirs(root, exist_ok=True)

    work = tempfile.mkdtemp(prefix="zu-nginx-")
    port = free_port()
    with open(os.path.join(work, "nginx.conf"), "w", encoding="utf-8") as f:
        f.write(CONFIG.format(work=work, log=log, root=root, port=port,
                              user="user root;" if os.geteuid() == 0 else ""))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", os.path.join(work, "nginx.conf"), "-e", os.path.join(work, "error.log")],
                            stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_listening(port, proc)
        env = dict(os.environ, ZU_HTTP_PORT=str(port), ZU_WWW_ROOT=root, ZU_WWW_ROOT_WIN=wine_path(root),
                   ZU_SERVER_LOG=log)
        return subprocess.call(command, env=env)
    except RuntimeError as error:
        print("with_nginx: %s" % error, file=sys.stderr)
        return 125
    finally:
        stop_process(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
