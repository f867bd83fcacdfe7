"""Turns an `strace -f -y -xx` trace of a check under Wine (the program and Wine's
server, which makes the renames, links and deletions on close) into the ordered file
system operations on one folder.

Each op is a tuple, paths relative to that folder with "/" between parts:
    ("create", path)             a new empty file
    ("mkdir", path)
    ("write", path, offset, data)
    ("size", path, length)       truncate or extend
    ("flush", path)              fsync/fdatasync of a file or of a folder ("" is the folder itself)
    ("rename", old, new)         replacing whatever is at new
    ("link", old, new)
    ("unlink", path)             a file, or an empty folder
Operations on files outside the folder are left out; so are writes to files already
unlinked (nothing can find them after a cut).
"""
import os
import re

TRACED = ("openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,fsync,fdatasync,"
          "lseek,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir")

_LINE = re.compile(r"^(\d+)\s+(.*)$")
_CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(?:<([^>]*)>)?(.*)$", re.S)
_FD = re.compile(r"^-?\d+<(.*)>$", re.S)


def _unescape(text):
    """A string strace printed with -xx: "\\x41\\x42"."""
    return bytes.fromhex(text.replace("\\x", "")) if text else b""


def _split_args(args):
    """Top-level arguments of a call, strings kept whole."""
    out, depth, cur, quoted, i = [], 0, [], False, 0
    while i < len(args):
        c = args[i]
        if quoted:
            cur.append(c)
            if c == "\\":
                cur.append(args[i + 1])
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            cur.append(c)
        elif c in "[{(":
            depth += 1
            cur.append(c)
        elif c in "]})":
            depth -= 1
            cur.append(c)
        elif c == "," and depth == 0:
            out.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    if cur:
        out.append("".join(cur).strip())
    return out


def _string(arg):
    """A quoted path or buffer argument; strace adds "..." after a cut-off one."""
    m = re.match(r'^"(.*)"(\.\.\.)?$', arg, re.S)
    if not m:
        raise ValueError("not a string: %r" % arg[:80])
    if m.group(2):
        raise ValueError("a buffer strace cut off: raise -s")
    return m.group(1)


def _fd_path(arg):
    m = _FD.match(arg)
    return _decode(m.group(1)) if m else None


def _decode(text):
    """A path strace printed, escaped with -xx or not."""
    if "\\x" in text:
        return _unescape(re.sub(r"(\\x[0-9a-f]{2})|(.)", lambda m: m.group(1) or "\\x%02x" % ord(m.group(2)),
                                text)).decode("utf-8", "surrogateescape")
    return text


def _unix(path):
    """Wine reaches drive Z: through dosdevices/z: in its prefix."""
    m = re.search(r"/dosdevices/z:(/.*)?$", path)
    if m:
        return m.group(1) or "/"
    return path


def joined(lines):
    """Calls in the order they completed, an unfinished call joined with its resumption."""
    pending = {}
    for line in lines:
        m = _LINE.match(line.rstrip("\n"))
        if not m:
            continue
        pid, rest = m.groups()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"^<\.\.\. (\w+) resumed>\s?(.*)$", rest, re.S)
        if r:
            rest = pending.pop(pid, r.group(1) + "(") + r.group(2)
        if rest.startswith(("+++", "---")):
            continue
        yield pid, rest


def _at(dirarg, patharg):
    path = _unix(_unescape(_string(patharg)).decode("utf-8", "surrogateescape"))
    if path.startswith("/"):
        return path
    base = _fd_path(dirarg) if dirarg not in ("AT_FDCWD",) else None
    if base is None:
        return None  # relative to a working folder not traced; never ours
    return os.path.join(_unix(base), path)


def parse(lines, root):
    """The ops under `root` (an absolute path), in order."""
    root = root.rstrip("/")
    ops = []

    def rel(path):
        if path is None:
            return None
        path = os.path.normpath(_unix(path))
        if path == root:
            return ""
        if path.startswith(root + "/"):
            return path[len(root) + 1:]
        return None

    for _pid, call in joined(lines):
        m = _CALL.match(call)
        if not m:
            continue
        name, args, ret, retpath = m.group(1), _split_args(m.group(2)), m.group(3), m.group(4)
        if ret == "?" or int(ret) < 0:
            continue
        if name in ("openat", "open", "creat"):
            if name == "openat":
                dirarg, patharg, flags = args[0], args[1], args[2]
            elif name == "open":
                dirarg, patharg, flags = "AT_FDCWD", args[0], args[1]
            else:
                dirarg, patharg, flags = "AT_FDCWD", args[0], "O_CREAT|O_TRUNC"
            path = rel(_decode(retpath)) if retpath else rel(_at(dirarg, patharg))
            if path is None:
                continue
            if "O_CREAT" in flags:
                ops.append(("create?", path))  # a create only if nothing was there
            if "O_TRUNC" in flags:
                ops.append(("size", path, 0))
            if "O_WRONLY" in flags or "O_RDWR" in flags:
                ops.append(("open", path, "O_APPEND" in flags))
        elif name == "lseek":
            path = rel(_fd_path(args[0]) or "")
            if path is not None and args[2] == "SEEK_SET":
                ops.append(("seek", path, int(args[1])))
        elif name in ("write", "pwrite64"):
            path = rel(_fd_path(args[0]) or "")
            if path is None:
                continue
            data = _unescape(_string(args[1]))[: int(ret)]
            offset = int(args[3]) if name == "pwrite64" else None
            if path.endswith(" (deleted)"):
                continue
            ops.append(("write", path, offset, data))
        elif name in ("writev", "pwritev", "pwritev2"):
            path = rel(_fd_path(args[0]) or "")
            if path is None or path.endswith(" (deleted)"):
                continue
            chunks = re.findall(r'iov_base="((?:\\x[0-9a-f]{2})*)"', args[1])
            data = b"".join(_unescape(c) for c in chunks)[: int(ret)]
            offset = int(args[3]) if name != "writev" else None
            ops.append(("write", path, offset, data))
        elif name == "ftruncate":
            path = rel(_fd_path(args[0]) or "")
            if path is not None and not path.endswith(" (deleted)"):
                ops.append(("size", path, int(args[1])))
        elif name == "fallocate":
            path = rel(_fd_path(args[0]) or "")
            if path is not None and not path.endswith(" (deleted)") and "KEEP_SIZE" not in args[1]:
                ops.append(("extend", path, int(args[2]) + int(args[3])))
        elif name in ("fsync", "fdatasync"):
            path = rel(_fd_path(args[0]) or "")
            if path is not None and not path.endswith(" (deleted)"):
                ops.append(("flush", path))
        elif name in ("rename", "renameat", "renameat2", "link", "linkat"):
            if name in ("rename", "link"):
                old, new = _at("AT_FDCWD", args[0]), _at("AT_FDCWD", args[1])
            else:
                old, new = _at(args[0], args[1]), _at(args[2], args[3])
            if name.startswith("renameat2") and "RENAME_NOREPLACE" not in args[4] and args[4] != "0":
                raise ValueError("a rename the model does not know: " + call[:200])
            old, new = rel(old), rel(new)
            kind = "rename" if name.startswith("rename") else "link"
            if old is None and new is None:
                continue
            if old is None or new is None:
                raise ValueError("a %s across the folder's edge: %s" % (kind, call[:300]))
            ops.append((kind, old, new))
        elif name in ("unlink", "unlinkat", "rmdir"):
            path = rel(_at("AT_FDCWD", args[0]) if name != "unlinkat" else _at(args[0], args[1]))
            if path is not None:
                ops.append(("unlink", path))
        elif name in ("mkdir", "mkdirat"):
            path = rel(_at("AT_FDCWD", args[0]) if name == "mkdir" else _at(args[0], args[1]))
            if path is not None:
                ops.append(("mkdir", path))
    return ops
