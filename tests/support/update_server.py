#!/usr/bin/env python3
"""Stand-in update server for the end-to-end tests.

Serves the files under --root over plain HTTP and, when given certificates,
over one or two TLS listeners. A file's behaviour can be made to misbehave by
putting a sidecar "<file>.fault" next to it; see Fault below for the
directives. Everything here binds to 127.0.0.1 only.
"""

import argparse
import email.utils
import fcntl
import http.server
import json
import mimetypes
import os
import re
import signal
import stat
import struct
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import termios
import threading
import time
import urllib.parse

CHUNK = 256 * 1024
FAULT_SUFFIX = ".fault"
# GET <site>/.publisher-sign has the publisher's tool sign that site's release
# (only when the server was given --publisher).
SIGN_SUFFIX = "/.publisher-sign"
DIGITS = re.compile(r"[0-9]*")

# Set when the process is asked to stop; long sleeps in handlers poll it so
# that a stalled connection never holds up the shutdown of a test run.
stopping = threading.Event()


class FaultError(ValueError):
    pass


class Fault:
    """One directive line read from a sidecar file.

    status CODE            answer CODE with a small HTML page
    drop N                 full headers, N body bytes, then an abrupt close
    stall SECONDS [N]      full headers, N body bytes, silence, then close
    stall-headers SECONDS  silence before any byte of the answer, then close
    silent                 the request is read and never answered: the connection
                           stays open, silent, until the client closes it
    short N                full headers, N body bytes, then a clean close
    chunked                whole body, Transfer-Encoding: chunked
    trickle BYTES_PER_SEC [PIECES_PER_SEC]
                           the whole body, slowly, in pieces (20 a second unless
                           told; 1 is how nginx's limit_rate sends: a burst a second)
    redirect CODE URL      answer CODE with Location: URL (absolute or relative)
    range-416              a request with a Range header gets 416; others are served
    range FIRST-LAST/TOTAL a request with a Range header gets 206 with this
                           Content-Range and the file's bytes FIRST..LAST
    ignore-ranges          the whole file as a 200, whatever the request asked for,
                           as a server without range support sends it
    tamper N               the file as usual (ranges and validators too), but with
                           the byte at offset N changed wherever a body carries it,
                           as a server altered after the release was signed sends it
    endless [MOST [BYTES_PER_SEC]]
                           a 200 without a length (chunked): the file, then filler
                           without end, until MOST bytes (300 MB unless told) are
                           out, then an abrupt close; ranges are ignored; at about
                           BYTES_PER_SEC if told, as fast as the client takes it
                           if not. A client that takes nothing for ENDLESS_PATIENCE
                           seconds is let go then, and logged with what its
                           program took: what was sent, less what waits in the
                           socket buffers of either side (the client's when it
                           is on this host)
    overannounce EXTRA [SECONDS]
                           a 200 announcing EXTRA bytes more than the file, the file,
                           silence (30 s unless told), then close; ranges are ignored

    Beside one of those, or alone, lines that change the validators a file's
    answers carry:

    etag-weak              the ETag is weak (W/"..."), which never validates a range
    no-last-modified       no Last-Modified header
    """

    VALIDATOR_LINES = {"etag-weak", "no-last-modified"}

    # Directives that need a real file to send a body from.
    NEEDS_FILE = {"drop", "stall", "short", "chunked", "trickle", "range-416", "range", "ignore-ranges",
                  "tamper", "endless", "overannounce"}
    ENDLESS_MOST = 300 * 1024 * 1024
    # How long an endless body waits for a client that takes nothing: one that gave up
    # without closing the connection is let go, and what it was sent is logged.
    ENDLESS_PATIENCE = 3.0

    def __init__(self, kind, code=None, count=0, seconds=0.0, text="", location="", span=None):
        self.kind = kind
        self.validators = set()
        self.code = code
        self.count = count
        self.seconds = seconds
        self.text = text
        self.location = location
        self.span = span

    @classmethod
    def parse(cls, text):
        lines = [ln.strip() for ln in text.splitlines()]
        lines = [ln for ln in lines if ln and not ln.startswith("#")]
        validators = {ln for ln in lines if ln in cls.VALIDATOR_LINES}
        lines = [ln for ln in lines if ln not in cls.VALIDATOR_LINES]
        if validators and not lines:
            fault = cls(None, text=" ".join(sorted(validators)))
        elif len(lines) != 1:
            raise FaultError("expected exactly one directive line, got %d" % len(lines))
        else:
            fault = cls._parse_directive(lines[0])
            fault.text = " ".join([fault.text] + sorted(validators))
        fault.validators = validators
        return fault

    @classmethod
    def _parse_directive(cls, line):
        words = line.split()
        kind, args = words[0], words[1:]

        def count(word):
            n = int(word)
            if n < 0:
                raise FaultError("negative byte count")
            return n

        def seconds(word):
            s = float(word)
            if not s >= 0:
                raise FaultError("bad number of seconds")
            return s

        try:
            if kind == "status" and len(args) == 1:
                code = int(args[0])
                if not 200 <= code <= 599:
                    raise FaultError("status code out of range")
                return cls(kind, code=code, text=line)
            if kind in ("drop", "short", "tamper") and len(args) == 1:
                return cls(kind, count=count(args[0]), text=line)
            if kind == "stall" and len(args) in (1, 2):
                n = count(args[1]) if len(args) == 2 else 0
                return cls(kind, seconds=seconds(args[0]), count=n, text=line)
            if kind == "stall-headers" and len(args) == 1:
                return cls(kind, seconds=seconds(args[0]), text=line)
            if kind == "silent" and not args:
                return cls(kind, text=line)
            if kind == "chunked" and not args:
                return cls(kind, text=line)
            if kind == "endless" and len(args) <= 2:
                most = count(args[0]) if args else cls.ENDLESS_MOST
                rate = count(args[1]) if len(args) == 2 else 0
                return cls(kind, count=most, code=rate, text=line)
            if kind == "overannounce" and len(args) in (1, 2):
                silence = seconds(args[1]) if len(args) == 2 else 30.0
                return cls(kind, count=count(args[0]), seconds=silence, text=line)
            if kind == "trickle" and len(args) in (1, 2):
                rate = count(args[0])
                pieces = count(args[1]) if len(args) == 2 else 20
                if rate == 0 or pieces == 0:
                    raise FaultError("a trickle needs a rate and pieces")
                return cls(kind, count=rate, seconds=1.0 / pieces, text=line)
            if kind == "redirect" and len(args) == 2:
                code = int(args[0])
                if not 300 <= code <= 399:
                    raise FaultError("not a redirect status")
                return cls(kind, code=code, location=args[1], text=line)
            if kind in ("range-416", "ignore-ranges") and not args:
                return cls(kind, text=line)
            if kind == "range" and len(args) == 1:
                m = re.fullmatch(r"(\d+)-(\d+)/(\d+)", args[0])
                if not m:
                    raise FaultError("expected FIRST-LAST/TOTAL")
                return cls(kind, span=tuple(int(g) for g in m.groups()), text=line)
        except ValueError as e:
            raise FaultError("%s: %s" % (line, e)) from None
        raise FaultError("unknown directive: %s" % line)


def unsent_bytes(sock):
    """Bytes the socket's send queue still holds (Linux's SIOCOUTQ); 0 where unknown."""
    try:
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
    except (OSError, ValueError, AttributeError):
        return 0


def unread_by_peer(sock):
    """Bytes the receive queue of the socket's peer holds, when that peer is on this host
    (a test client on loopback), as /proc/net/tcp shows it; 0 where unknown."""
    try:
        here, peer = sock.getsockname()[:2], sock.getpeername()[:2]
    except OSError:
        return 0

    def address(text):
        ip, port = text.split(":")
        if len(ip) != 8:
            return None
        return socket.inet_ntoa(struct.pack("<I", int(ip, 16))), int(port, 16)

    try:
        with open("/proc/net/tcp", encoding="ascii") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if address(fields[1]) == tuple(peer) and address(fields[2]) == tuple(here):
                    return int(fields[4].split(":")[1], 16)
    except (OSError, ValueError, IndexError):
        pass
    return 0


def http_date(timestamp):
    return email.utils.formatdate(timestamp, usegmt=True)


def etag_for(st):
    return '"%x-%x"' % (st.st_size, st.st_mtime_ns)


def validator_headers(st, fault):
    """The ETag and Last-Modified of a file's answer, as its fault asks."""
    validators = fault.validators if fault else set()
    etag = etag_for(st)
    headers = [("ETag", "W/" + etag if "etag-weak" in validators else etag)]
    if "no-last-modified" not in validators:
        headers.append(("Last-Modified", http_date(st.st_mtime)))
    return headers


def parse_range(header, size):
    """Return (start, end_inclusive), "unsatisfiable", or None to ignore.

    Only a single range is supported; anything else (several ranges, other
    units, bad syntax) is ignored, which lets the whole body go out as a 200,
    as HTTP allows."""
    header = header.strip()
    if not header.lower().startswith("bytes="):
        return None
    ranges = header[6:].strip()
    if "," in ranges or "-" not in ranges:
        return None
    first, last = (p.strip() for p in ranges.split("-", 1))
    if not DIGITS.fullmatch(first) or not DIGITS.fullmatch(last):
        return None
    if first == "":
        if last == "":
            return None
        suffix = int(last)
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return (max(0, size - suffix), size - 1)
    start = int(first)
    end = int(last) if last else None
    if end is not None and end < start:
        return None
    if start >= size:
        return "unsatisfiable"
    if end is None:
        end = size - 1
    return (start, min(end, size - 1))


def if_range_matches(value, st):
    value = value.strip()
    if value.startswith('"') or value.startswith("W/"):
        # Weak tags never validate a range.
        return value == etag_for(st)
    try:
        when = email.utils.parsedate_to_datetime(value)
    except (TypeError, ValueError):
        return False
    if when is None:
        return False
    return int(when.timestamp()) == int(st.st_mtime)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZendralTestServer/1"
    # Idle keep-alive connections eventually go away on their own.
    timeout = 300

    # ---- plumbing -------------------------------------------------------

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            # The handshake runs here rather than in accept() so a client
            # that connects and never handshakes cannot block the listener.
            self.connection.settimeout(30)
            self.connection.do_handshake()
            self.connection.settimeout(self.timeout)

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):
        pass

    def _log(self, status, fault=None):
        log = self.server.request_log
        if log is None:
            return
        entry = {
            "method": self.command,
            "path": self.path,
            "status": status,
            "bytes_sent": self._bytes_sent,
            "range": self.headers.get("Range") if self.headers else None,
            "if_range": self.headers.get("If-Range") if self.headers else None,
            "fault": fault.text if fault else None,
            "scheme": self.server.scheme,
        }
        log.write(entry)

    def send_error(self, code, message=None, explain=None):
        # Reached only for requests the base class rejects itself (bad
        # request lines, methods other than GET and HEAD).
        self._bytes_sent = 0
        super().send_error(code, message, explain)
        if getattr(self, "command", None):
            self._log(code)

    def _write(self, data):
        self.wfile.write(data)
        self._bytes_sent += len(data)

    def _send_file_range(self, f, start, length, tamper_at=None):
        f.seek(start)
        left = length
        at = start
        while left > 0:
            data = f.read(min(CHUNK, left))
            if not data:
                # The file shrank under us; the client will see a short body.
                raise ConnectionAbortedError("file truncated while sending")
            if tamper_at is not None and at <= tamper_at < at + len(data):
                i = tamper_at - at
                data = data[:i] + bytes([data[i] ^ 0x5A]) + data[i + 1:]
            self._write(data)
            left -= len(data)
            at += len(data)

    def _abort_connection(self):
        """Close without any TLS close_notify: the client sees the line die."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.connection.close()

    def _close_cleanly(self):
        self.close_connection = True
        conn = self.connection
        if isinstance(conn, ssl.SSLSocket):
            # Send close_notify but don't wait for the peer's reply; a client
            # still waiting for the rest of the body would never send one.
            try:
                conn.settimeout(0)
                conn.unwrap()
            except (ssl.SSLError, OSError, ValueError):
                pass
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        conn.close()

    def _sleep(self, seconds):
        deadline = time.monotonic() + seconds
        while not stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return
            stopping.wait(min(left, 0.1))

    def _wait_for_client_to_go(self):
        """Says nothing until the client closes the connection (or the server stops)."""
        self.close_connection = True
        conn = self.connection
        conn.settimeout(0.1)
        while not stopping.is_set():
            try:
                if not conn.recv(4096):
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except (ConnectionError, ssl.SSLError, OSError):
                return

    # ---- mapping --------------------------------------------------------

    def _target(self):
        """Map the request path to a file system path under the root, or
        None when the request must not reach the file system at all."""
        raw = self.path
        if not raw.startswith("/"):
            raw = urllib.parse.urlsplit(raw).path
        raw = raw.split("?", 1)[0].split("#", 1)[0]
        try:
            decoded = urllib.parse.unquote(raw, encoding="utf-8", errors="strict")
        except UnicodeDecodeError:
            return None
        if "\0" in decoded or decoded.endswith("/") or not decoded.startswith("/"):
            return None
        if decoded.endswith(FAULT_SUFFIX):
            return None
        root = self.server.root
        candidate = os.path.realpath(os.path.join(root, decoded.lstrip("/")))
        if os.path.commonpath([root, candidate]) != root or candidate == root:
            return None
        return candidate

    def _fault_for(self, path):
        try:
            with open(path + FAULT_SUFFIX, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return None
        return Fault.parse(text)

    # ---- responses ------------------------------------------------------

    def _send_page(self, code, title, fault=None, headers=()):
        body = (
            "<!DOCTYPE html>\n<html><head><title>%d %s</title></head>"
            "<body><h1>%d %s</h1></body></html>\n" % (code, title, code, title)
        ).encode("utf-8")
        no_body = code in (204, 304) or self.command == "HEAD"
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
        # Logged before it is sent: a client that has read the whole page may look at
        # the log at once, and must find the request there.
        sent = 0 if no_body else len(body)
        self._bytes_sent = sent
        self._log(code, fault)
        self.end_headers()
        if not no_body:
            self.wfile.write(body)

    def _sign_as_publisher(self):
        """Signs the release under the requested site with the publisher's tool
        and key, as a publisher does after changing it."""
        tool, key = self.server.publisher
        raw = urllib.parse.unquote(self.path.split("?", 1)[0])
        root = self.server.root
        site = os.path.realpath(os.path.join(root, raw[:-len(SIGN_SUFFIX)].lstrip("/")))
        if os.path.commonpath([root, site]) != root or site == root or not os.path.isdir(site):
            self._send_page(404, "Not Found")
            return
        done = subprocess.run([tool, "sign", key, site], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            print("update_server: signing %s failed: %s" % (site, done.stderr.decode(errors="replace")),
                  file=sys.stderr, flush=True)
            self._send_page(500, "Signing Failed")
            return
        self._send_page(200, "Signed")

    def _handle(self):
        self._bytes_sent = 0
        if self.server.publisher and self.path.split("?", 1)[0].endswith(SIGN_SUFFIX):
            self._sign_as_publisher()
            return
        path = self._target()
        if path is None:
            self._send_page(404, "Not Found")
            return

        try:
            fault = self._fault_for(path)
        except (FaultError, OSError, UnicodeDecodeError) as e:
            print("update_server: bad fault file for %s: %s" % (self.path, e),
                  file=sys.stderr, flush=True)
            self._send_page(500, "Bad Fault File")
            return

        if fault and fault.kind == "silent":
            self._log(None, fault)
            self._wait_for_client_to_go()
            return
        if fault and fault.kind == "stall-headers":
            self._sleep(fault.seconds)
            self._abort_connection()
            self._log(None, fault)
            return
        if fault and fault.kind == "status":
            reason = self.responses.get(fault.code, ("Error",))[0]
            self._send_page(fault.code, reason, fault)
            return
        if fault and fault.kind == "redirect":
            reason = self.responses.get(fault.code, ("Redirect",))[0]
            self._send_page(fault.code, reason, fault, headers=[("Location", fault.location)])
            return

        # Checked before opening so a FIFO or device under the root can't
        # block the handler in open().
        try:
            regular = stat.S_ISREG(os.stat(path).st_mode)
            f = open(path, "rb") if regular else None
        except OSError:
            f = None
        if f is None:
            if fault:
                print("update_server: fault '%s' needs a file, but %s has none"
                      % (fault.text, self.path), file=sys.stderr, flush=True)
            self._send_page(404, "Not Found", fault)
            return
        with f:
            self._send_file(f, os.fstat(f.fileno()), fault)

    def _send_file(self, f, st, fault):
        size = st.st_size
        ranges_on = self.server.ranges and not (
            fault and fault.kind in ("chunked", "ignore-ranges", "endless", "overannounce"))
        status, start, length = 200, 0, size

        range_header = self.headers.get("Range")
        kind = fault.kind if fault else None
        if range_header is not None and kind == "range-416":
            self._send_page(416, "Range Not Satisfiable", fault,
                            headers=[("Content-Range", "bytes */%d" % size)])
            return
        if range_header is not None and kind == "range":
            self._send_wrong_range(f, st, fault)
            return
        if ranges_on and range_header is not None:
            if_range = self.headers.get("If-Range")
            if if_range is None or if_range_matches(if_range, st):
                r = parse_range(range_header, size)
                if r == "unsatisfiable":
                    self._send_page(416, "Range Not Satisfiable", fault,
                                    headers=[("Content-Range", "bytes */%d" % size)])
                    return
                if r is not None:
                    status, start, length = 206, r[0], r[1] - r[0] + 1

        self.send_response(status)
        ctype = mimetypes.guess_type(f.name)[0] or "application/octet-stream"
        self.send_header("Content-Type", ctype)
        for name, value in validator_headers(st, fault):
            self.send_header(name, value)
        if ranges_on:
            self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range",
                             "bytes %d-%d/%d" % (start, start + length - 1, size))
        if fault and fault.kind in ("chunked", "endless"):
            self.send_header("Transfer-Encoding", "chunked")
        elif fault and fault.kind == "overannounce":
            self.send_header("Content-Length", str(length + fault.count))
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()

        head = self.command == "HEAD"
        try:
            if kind is None or kind in ("range-416", "range", "ignore-ranges"):
                if not head:
                    self._send_file_range(f, start, length)
            elif kind == "tamper":
                if not head:
                    self._send_file_range(f, start, length, tamper_at=fault.count)
            elif kind == "chunked":
                if not head:
                    self._send_chunked(f)
            elif kind == "endless":
                if not head:
                    self._send_endless(f, fault.count, fault.code)
                self._abort_connection()
            elif kind == "overannounce":
                if not head:
                    self._send_file_range(f, start, length)
                    self.wfile.flush()
                self._sleep(fault.seconds)
                self._abort_connection()
            elif kind == "short":
                if not head:
                    self._send_file_range(f, start, min(fault.count, length))
                self._close_cleanly()
            elif kind == "drop":
                if not head:
                    self._send_file_range(f, start, min(fault.count, length))
                self._abort_connection()
            elif kind == "trickle":
                if not head:
                    self._send_trickle(f, start, length, fault.count, fault.seconds)
            elif kind == "stall":
                if not head:
                    self._send_file_range(f, start, min(fault.count, length))
                self._sleep(fault.seconds)
                self._abort_connection()
        except (ConnectionError, ssl.SSLError, TimeoutError, OSError):
            # The client went away mid-body; record what it got.
            self.close_connection = True
        self._log(status, fault)

    def _send_trickle(self, f, start, length, rate, every):
        """About `rate` bytes a second, a piece each `every` seconds."""
        piece = max(1, int(rate * every))
        f.seek(start)
        left = length
        began = time.monotonic()
        sent = 0
        while left > 0 and not stopping.is_set():
            data = f.read(min(piece, left))
            if not data:
                raise ConnectionAbortedError("file truncated while sending")
            self._write(data)
            self.wfile.flush()
            left -= len(data)
            sent += len(data)
            self._sleep(began + sent / rate - time.monotonic())

    def _send_wrong_range(self, f, st, fault):
        """A 206 with the directive's Content-Range, whatever was asked for."""
        first, last, total = fault.span
        data = b""
        if first <= last:
            f.seek(first)
            data = f.read(last - first + 1)
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in validator_headers(st, fault):
            self.send_header(name, value)
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, total))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            try:
                self._write(data)
            except (ConnectionError, ssl.SSLError, TimeoutError, OSError):
                self.close_connection = True
        self._log(206, fault)

    def _send_chunked(self, f):
        while True:
            data = f.read(CHUNK)
            if not data:
                break
            self.wfile.write(b"%x\r\n" % len(data))
            self._write(data)
            self.wfile.write(b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def _send_endless(self, f, most, rate):
        """The file, then filler, as chunks, until `most` bytes of body are out; about
        `rate` bytes a second if not 0."""
        filler = b"\xA5" * CHUNK
        piece = min(CHUNK, max(1, rate // 50)) if rate else CHUNK
        self.connection.settimeout(Fault.ENDLESS_PATIENCE)
        began = time.monotonic()
        try:
            while self._bytes_sent < most and not stopping.is_set():
                data = f.read(piece) or filler[:piece]
                data = data[:most - self._bytes_sent]
                self.wfile.write(b"%x\r\n" % len(data))
                # Counted before it goes: a piece the client leaves half-taken counts whole.
                self._bytes_sent += len(data)
                self.wfile.write(data)
                self.wfile.write(b"\r\n")
                if rate:
                    self._sleep(began + self._bytes_sent / rate - time.monotonic())
        except TimeoutError:
            # What still waits in either side's socket buffers was never taken by the
            # client's program.
            self._bytes_sent -= unsent_bytes(self.connection) + unread_by_peer(self.connection)
            raise

    def do_GET(self):
        self._handle()

    def do_HEAD(self):
        self._handle()


class RequestLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self._lock:
            self._file.write(line)
            self._file.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, port, root, ranges, request_log, ssl_context=None, publisher=None):
        self.root = root
        self.publisher = publisher
        self.ranges = ranges
        self.request_log = request_log
        self.ssl_context = ssl_context
        self.scheme = "https" if ssl_context else "http"
        super().__init__(("127.0.0.1", port), Handler)

    def server_bind(self):
        # HTTPServer.server_bind looks up the host's FQDN, which can stall on
        # machines with slow resolvers; nothing here needs it.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.ssl_context is not None:
            sock = self.ssl_context.wrap_socket(
                sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        err = sys.exc_info()[1]
        # Clients hanging up, timing out or refusing a certificate are part
        # of what the tests do on purpose.
        if isinstance(err, (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout)):
            return
        if isinstance(err, OSError) and err.errno in (9, 32, 104, 107):
            return
        print("update_server: error handling a request from %s:%s" % client_address[:2],
              file=sys.stderr, flush=True)
        super().handle_error(request, client_address)


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


def write_ready_file(path, ports):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".ready-", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(ports, f)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def parse_args(argv):
    p = argparse.ArgumentParser(description="Test HTTP(S) server for the update utility.")
    p.add_argument("--root", required=True, help="directory whose files are served")
    p.add_argument("--http-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--https-port", type=int)
    p.add_argument("--cert", help="PEM certificate for --https-port")
    p.add_argument("--key", help="PEM private key for --https-port")
    p.add_argument("--https-untrusted-port", type=int)
    p.add_argument("--untrusted-cert")
    p.add_argument("--untrusted-key")
    p.add_argument("--ready-file", help="JSON file with the bound ports, written once listening")
    p.add_argument("--log", help="append one JSON line per request to this file")
    p.add_argument("--no-ranges", action="store_true", help="ignore Range headers")
    p.add_argument("--publisher", nargs=2, metavar=("TOOL", "KEY"),
                   help="zendral-publish and a private key: GET <site>%s signs <site>" % SIGN_SUFFIX)
    args = p.parse_args(argv)
    if args.https_port is not None and not (args.cert and args.key):
        p.error("--https-port needs --cert and --key")
    if args.https_untrusted_port is not None and not (args.untrusted_cert and args.untrusted_key):
        p.error("--https-untrusted-port needs --untrusted-cert and --untrusted-key")
    if not os.path.isdir(args.root):
        p.error("--root is not a directory: %s" % args.root)
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    root = os.path.realpath(args.root)
    request_log = RequestLog(args.log) if args.log else None
    ranges = not args.no_ranges

    servers = {"http": Server(args.http_port, root, ranges, request_log, publisher=args.publisher)}
    if args.https_port is not None:
        servers["https"] = Server(args.https_port, root, ranges, request_log,
                                  tls_context(args.cert, args.key))
    if args.https_untrusted_port is not None:
        servers["https_untrusted"] = Server(
            args.https_untrusted_port, root, ranges, request_log,
            tls_context(args.untrusted_cert, args.untrusted_key))

    def on_signal(signum, frame):
        stopping.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    threads = []
    for name, srv in servers.items():
        t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2},
                             name="serve-" + name, daemon=True)
        t.start()
        threads.append(t)

    ports = {name: None for name in ("http", "https", "https_untrusted")}
    for name, srv in servers.items():
        ports[name] = srv.server_address[1]
    if args.ready_file:
        write_ready_file(args.ready_file, ports)

    while not stopping.wait(0.5):
        pass

    for srv in servers.values():
        srv.shutdown()
    for srv in servers.values():
        srv.server_close()
    for t in threads:
        t.join(timeout=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
