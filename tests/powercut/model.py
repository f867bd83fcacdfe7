"""What a power cut may leave of a folder, from the operations recorded on it.

The model, as NTFS's log gives it and no more:
- metadata operations (create, mkdir, rename, link, unlink, size changes) become durable
  in the order they were made: a cut keeps a prefix of them;
- the bytes written to a file since its last flush may be lost: after the cut the file
  holds its flushed bytes and, where it was written since, either what was written or
  zeros; and a cut may fall in the middle of the last write;
- a completed flush of a file makes its bytes durable (its name follows the order above).
With `ordered=False`, a file system that keeps no order among metadata operations: what
a flush covers survives (a folder's flush, the entries made and removed in it; a file's
flush, its size), any other operation since may be lost, each alone or all together.
"""
import os

META = ("create", "mkdir", "rename", "link", "unlink", "size")


class Files(dict):
    """{path: bytes}, with `ids`: {path: file id}, so that a file is known across names."""
    ids = None


class Folder:
    """Names to files (ids), folders, and each file's bytes: as the program saw them
    (`now`), as flushed (`flushed`), and the ranges written since the flush."""

    def __init__(self, files, dirs):
        self.names, self.dirs, self.now, self.dirty = {}, set(dirs), {}, {}
        self.next_id = 0
        for path, data in files.items():
            fid = self.new_id(("pre", path))
            self.names[path] = fid
            self.now[fid] = bytearray(data)
            self.dirty[fid] = []

    def new_id(self, origin):
        fid = (self.next_id, origin)
        self.next_id += 1
        return fid

    def copy(self):
        c = Folder({}, self.dirs)
        c.names = dict(self.names)
        c.now = {k: bytearray(v) for k, v in self.now.items()}
        c.dirty = {k: list(v) for k, v in self.dirty.items()}
        c.next_id = self.next_id
        return c

    def apply(self, op, strict=True):
        """One op; with strict=False an op whose file is gone is skipped (a cut that
        lost an earlier op)."""
        kind = op[0]
        if kind == "create":
            if op[1] in self.names:
                if strict:
                    raise ValueError("create over a file: %r" % (op,))
                return
            fid = self.new_id(("new", op[2] if len(op) > 2 else op[1]))
            self.names[op[1]] = fid
            self.now[fid] = bytearray()
            self.dirty[fid] = []
        elif kind == "mkdir":
            self.dirs.add(op[1])
        elif kind == "write":
            fid = self.names.get(op[1])
            if fid is None:
                if strict:
                    raise ValueError("write to no file: %r" % (op[:3],))
                return
            data, offset = op[3], op[2]
            buf = self.now[fid]
            if len(buf) < offset + len(data):
                buf.extend(b"\0" * (offset + len(data) - len(buf)))
            buf[offset:offset + len(data)] = data
            self.dirty[fid].append((offset, len(data)))
        elif kind == "size":
            fid = self.names.get(op[1])
            if fid is None:
                if strict:
                    raise ValueError("size of no file: %r" % (op,))
                return
            buf = self.now[fid]
            if op[2] < len(buf):
                del buf[op[2]:]
            else:
                buf.extend(b"\0" * (op[2] - len(buf)))
        elif kind == "flush":
            fid = self.names.get(op[1])
            if fid is not None:
                self.dirty[fid] = []
        elif kind in ("rename", "link"):
            fid = self.names.get(op[1])
            if fid is None:
                if strict:
                    raise ValueError("%s of no file: %r" % (kind, op))
                return
            if op[1] in self.dirs:
                raise ValueError("folder renames are not modelled: %r" % (op,))
            if kind == "link" and op[2] in self.names:
                if strict:
                    raise ValueError("link over a file: %r" % (op,))
                return
            if kind == "rename" and op[1] == op[2]:
                return
            self.names[op[2]] = fid
            if kind == "rename":
                del self.names[op[1]]
        elif kind == "unlink":
            if op[1] in self.names:
                del self.names[op[1]]
            elif op[1] in self.dirs:
                self.dirs.discard(op[1])
            elif strict:
                raise ValueError("unlink of nothing: %r" % (op,))

    def durable(self, lose=None, only=None):
        """{path: bytes} and the folders, with the bytes written since each file's flush
        zeroed: `lose` None (all kept), "all" (every file) or one file id; `only`, when
        given as (fid, offset, length, keep), keeps just the first `keep` bytes of that
        write."""
        files = Files()
        files.ids = dict(self.names)
        for path, fid in self.names.items():
            data = bytearray(self.now[fid])
            if lose == "all" or lose == fid:
                for offset, length in self.dirty[fid]:
                    end = min(offset + length, len(data))
                    if end > offset:
                        data[offset:end] = b"\0" * (end - offset)
            if only and only[0] == fid:
                _fid, offset, length, keep = only
                end = min(offset + length, len(data))
                if end > offset + keep:
                    data[offset + keep:end] = b"\0" * (end - offset - keep)
            files[path] = bytes(data)
        return files, set(self.dirs)


def normalise(ops, files, dirs):
    """Resolves what the trace leaves open: an open with O_CREAT is a create only where
    nothing was; a write at the file position gets its offset. Raises on an op the
    model can't follow."""
    folder = Folder(files, dirs)
    out, position = [], {}
    for op in ops:
        kind = op[0]
        if kind == "create?":
            if op[1] in folder.names or op[1] in folder.dirs:
                continue
            op = ("create", op[1])
        elif kind in ("open", "seek"):
            fid = folder.names.get(op[1])
            if fid is not None:
                position[fid] = len(folder.now[fid]) if kind == "open" and op[2] else (0 if kind == "open" else op[2])
            continue
        elif kind == "write" and op[2] is None:
            fid = folder.names.get(op[1])
            offset = position.get(fid, 0)
            op = ("write", op[1], offset, op[3])
            position[fid] = offset + len(op[3])
        elif kind == "extend":
            fid = folder.names.get(op[1])
            if fid is None or len(folder.now[fid]) >= op[2]:
                continue
            op = ("size", op[1], op[2])
        elif kind == "unlink" and op[1] not in folder.names and op[1] not in folder.dirs:
            continue
        elif kind == "flush" and op[1] in folder.dirs or op == ("flush", ""):
            op = ("flushdir", op[1])
        if kind == "write" and op[1] not in folder.names:
            continue
        if op[0] != "flushdir":
            folder.apply(op)
        out.append(op)
    return out


def _covered(op, later):
    """Whether a flush in `later` makes metadata op `op` durable where nothing keeps order."""
    parent = lambda p: os.path.dirname(p)
    if op[0] in ("create", "mkdir", "unlink"):
        need = {parent(op[1])}
    elif op[0] == "link":  # the new name's folder alone changes
        need = {parent(op[2])}
    elif op[0] == "rename":
        need = {parent(op[1]), parent(op[2])}
    else:  # size: the file's own flush
        return any(l[0] == "flush" and l[1] == op[1] for l in later)
    flushed = {l[1] for l in later if l[0] == "flushdir"}
    return need <= flushed


def states(ops, files, dirs, ordered=True, drop=()):
    """Yields (point, label, files, folders) for every state a cut may leave: before
    each op and after the last, as the model allows. `drop` names flushes to take out
    of the record first, as predicates on the op."""
    ops = [op for op in ops if not any(d(op) for d in drop)]
    folder = Folder(files, dirs)
    yield (0, "before", *folder.durable())
    for k, op in enumerate(ops, 1):
        if op[0] != "flushdir":
            folder.apply(op)
        label = "after %d %s %s" % (k, op[0], op[1])
        yield (k, label, *folder.durable())
        yield (k, label + " (unflushed data lost)", *folder.durable(lose="all"))
        for fid in {folder.names[p] for p in folder.names}:
            if folder.dirty[fid]:
                yield (k, label + " (unflushed data of one file lost)", *folder.durable(lose=fid))
        if op[0] == "write" and len(op[3]) > 1:
            fid = folder.names[op[1]]
            yield (k, label + " (cut mid-write)", *folder.durable(only=(fid, op[2], len(op[3]), len(op[3]) // 2)))
        if not ordered:
            done = ops[:k]
            lost = [j for j, o in enumerate(done) if o[0] in META and not _covered(o, done[j + 1:])]
            for drop_set in [[j] for j in lost] + ([lost] if len(lost) > 1 else []):
                f = Folder(files, dirs)
                skip = set(drop_set)
                for j, o in enumerate(done):
                    if j not in skip and o[0] != "flushdir":
                        f.apply(o, strict=False)
                yield (k, label + " (lost: %s)" % ",".join("%d %s" % (j + 1, done[j][0]) for j in drop_set),
                       *f.durable())
