#!/usr/bin/env python3
"""Runs one command while the test update server is up.

    with_server.py --root DIR [--certs CERTDIR] [--log F] [--no-ranges] [--publisher TOOL KEY] -- CMD ARGS...

The command gets the server's whereabouts in its environment:
    ZU_HTTP_PORT, ZU_HTTPS_PORT, ZU_HTTPS_UNTRUSTED_PORT (empty without --certs),
    ZU_WWW_ROOT, ZU_WWW_ROOT_WIN (the root as Wine sees it),
    ZU_CA_DER_WIN (with --certs), ZU_SERVER_LOG (with --log).
The exit status is the command's; 125 means the server could not be started.

From Python, running_server() does the same for the life of a with-block.
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "update_server.py")
MAKE_CERTS = os.path.join(HERE, "make_certs.sh")

READY_TIMEOUT = 10.0
STOP_GRACE = 5.0

# Exit statuses of our own, in the style of env(1).
EXIT_SETUP_FAILED = 125
EXIT_NOT_EXECUTABLE = 126
EXIT_NOT_FOUND = 127


class ServerStartError(RuntimeError):
    pass


def wine_path(path):
    """Wine maps the Linux root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def ensure_certs(certs):
    subprocess.run(["bash", MAKE_CERTS, certs], check=True)


def stop_process(proc, grace=STOP_GRACE):
    """Stops one process we started, by its PID: asked first, killed after `grace`."""
    if proc is None:
        return None
    if proc.poll() is not None:
        return proc.returncode
    try:
        proc.send_signal(signal.SIGTERM)
        return proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()
    except ProcessLookupError:
        return proc.wait()


def _wait_ready(proc, ready_file, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(ready_file):
            with open(ready_file, encoding="utf-8") as f:
                return json.load(f)
        if proc.poll() is not None:
            raise ServerStartError("update server exited with status %d before listening"
                                   % proc.returncode)
        time.sleep(0.05)
    raise ServerStartError("update server not ready after %.0f s" % timeout)


@contextlib.contextmanager
def running_server(root, certs=None, log=None, no_ranges=False, publisher=None, http_port=0):
    """Yields {"http", "https", "https_untrusted": port or None, "env": {...}}
    while the server runs; "env" holds the ZU_* variables with_server sets. Plain HTTP
    on `http_port`, or on a free port when it is 0."""
    root = os.path.abspath(root)
    cmd = [sys.executable, SERVER, "--root", root, "--http-port", str(http_port)]
    if certs:
        certs = os.path.abspath(certs)
        ensure_certs(certs)
        cmd += ["--https-port", "0",
                "--cert", os.path.join(certs, "server.pem"),
                "--key", os.path.join(certs, "server.key"),
                "--https-untrusted-port", "0",
                "--untrusted-cert", os.path.join(certs, "untrusted.pem"),
                "--untrusted-key", os.path.join(certs, "untrusted.key")]
    if log:
        log = os.path.abspath(log)
        cmd += ["--log", log]
    if no_ranges:
        cmd.append("--no-ranges")
    if publisher:
        cmd += ["--publisher"] + [os.path.abspath(p) for p in publisher]

    workdir = tempfile.mkdtemp(prefix="zu-server-")
    ready_file = os.path.join(workdir, "ready.json")
    cmd += ["--ready-file", ready_file]
    proc = None
    try:
        # Its own session, so a Ctrl-C at the terminal reaches us and the
        # command under test, and the server is stopped in order afterwards.
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, start_new_session=True)
        ports = _wait_ready(proc, ready_file, READY_TIMEOUT)

        def port_text(name):
            return "" if ports.get(name) is None else str(ports[name])

        env = {
            "ZU_HTTP_PORT": port_text("http"),
            "ZU_HTTPS_PORT": port_text("https"),
            "ZU_HTTPS_UNTRUSTED_PORT": port_text("https_untrusted"),
            "ZU_WWW_ROOT": root,
            "ZU_WWW_ROOT_WIN": wine_path(root),
        }
        if certs:
            env["ZU_CA_DER_WIN"] = wine_path(os.path.join(certs, "ca.der"))
        if log:
            env["ZU_SERVER_LOG"] = log
        info = {"http": ports.get("http"), "https": ports.get("https"),
                "https_untrusted": ports.get("https_untrusted"),
                "pid": proc.pid, "env": env}
        yield info
    finally:
        # A second Ctrl-C or SIGTERM arriving now must not leave the server
        # behind; they are held back and delivered once it is gone.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
            if proc is not None:
                # A server that died on its own has already said why.
                was_running = proc.poll() is None
                status = stop_process(proc)
                if was_running and status != 0:
                    print("with_server: update server exited with status %s" % status,
                          file=sys.stderr)
            shutil.rmtree(workdir, ignore_errors=True)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)


class _Terminated(Exception):
    pass


_terminating = False


def _on_sigterm(signum, frame):
    # Only the first one interrupts; a second must not cut the cleanup short
    # and leave the server running.
    global _terminating
    if not _terminating:
        _terminating = True
        raise _Terminated()


def _exit_status(returncode):
    return 128 - returncode if returncode < 0 else returncode


def parse_args(argv):
    if "--" not in argv:
        print("usage: with_server.py --root DIR [--certs CERTDIR] [--log F] "
              "[--no-ranges] [--publisher TOOL KEY] -- CMD ARGS...", file=sys.stderr)
        sys.exit(2)
    split = argv.index("--")
    p = argparse.ArgumentParser(prog="with_server.py",
                                usage="%(prog)s --root DIR [--certs CERTDIR] [--log F] "
                                      "[--no-ranges] [--publisher TOOL KEY] -- CMD ARGS...")
    p.add_argument("--root", required=True)
    p.add_argument("--certs")
    p.add_argument("--log")
    p.add_argument("--no-ranges", action="store_true")
    p.add_argument("--publisher", nargs=2, metavar=("TOOL", "KEY"),
                   help="lets the command have a site signed: GET <site>/.publisher-sign")
    args = p.parse_args(argv[:split])
    args.command = argv[split + 1:]
    if not args.command:
        p.error("no command after --")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGTERM, _on_sigterm)
    child = None
    try:
        with running_server(args.root, args.certs, args.log, args.no_ranges, args.publisher) as info:
            env = dict(os.environ)
            env.update(info["env"])
            try:
                child = subprocess.Popen(args.command, env=env)
            except FileNotFoundError:
                print("with_server: command not found: %s" % args.command[0], file=sys.stderr)
                return EXIT_NOT_FOUND
            except PermissionError:
                print("with_server: cannot run: %s" % args.command[0], file=sys.stderr)
                return EXIT_NOT_EXECUTABLE
            try:
                return _exit_status(child.wait())
            except KeyboardInterrupt:
                # The command usually got the same Ctrl-C; give it a moment
                # to wind down by itself before the server goes away under it.
                try:
                    child.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    stop_process(child)
                return 128 + signal.SIGINT
            except _Terminated:
                stop_process(child)
                return 128 + signal.SIGTERM
    except (ServerStartError, subprocess.CalledProcessError, OSError) as e:
        print("with_server: %s" % e, file=sys.stderr)
        return EXIT_SETUP_FAILED
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except _Terminated:
        return 128 + signal.SIGTERM
    finally:
        if child is not None and child.poll() is None:
            stop_process(child)


if __name__ == "__main__":
    sys.exit(main())
