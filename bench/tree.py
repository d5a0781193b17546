"""A program's process tree as the benches see it: its processes by kind, their memory and
their CPU time, from /proc. Standard library only.

Memory comes two ways. The kernel's PSS splits every shared page among all the processes
that map it, on the whole machine, so a tree's PSS falls as other programs on the machine
map the same libraries: here, with other WebKit programs running beside, the same launcher
read anywhere from 0.9x to 1.4x of the same bare window. "Alone" counts every page the tree
maps once, which is the tree's PSS were it the only program mapping those pages; it needs
the page frame numbers of /proc/PID/pagemap, which only root reads.
"""

import array
import os

KINDS = ["the program itself", "web processes", "network process", "engine children"]
WEBKIT_KINDS = {"WebKitWebProcess": "web processes", "WebKitNetworkProcess": "network process"}

PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
PRESENT = 1 << 63
FRAME = (1 << 55) - 1


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, which may hold spaces."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def children_of():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            kids.setdefault(int(stat_fields(name)[1]), []).append(int(name))
        except (OSError, IndexError, ValueError):
            continue
    return kids


def process_tree(root):
    kids = children_of()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(kids.get(pid, []))
    return tree


def program_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "?"


def kind_of(pid, root):
    if pid == root:
        return KINDS[0]
    return WEBKIT_KINDS.get(program_name(pid), KINDS[3])


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def frames_of(pid):
    """The page frames `pid` has resident (none once it has ended), or None when they
    cannot be read."""
    ranges = []
    try:
        with open(f"/proc/{pid}/smaps") as f:
            span = None
            for line in f:
                head = line.split(None, 1)[0]
                if not head.endswith(":"):
                    start, end = head.split("-")
                    span = (int(start, 16), int(end, 16))
                elif head == "Rss:" and line.split()[1] != "0":
                    ranges.append(span)
        got = set()
        with open(f"/proc/{pid}/pagemap", "rb") as f:
            for start, end in ranges:
                f.seek(start // (PAGE_KIB * 1024) * 8)
                entries = array.array("Q", f.read((end - start) // (PAGE_KIB * 1024) * 8))
                got.update(e & FRAME for e in entries if e & PRESENT)
    except (FileNotFoundError, ProcessLookupError):
        return set()  # it has ended: an engine run, most likely
    except OSError:
        return None
    # Without the right to read them every frame number reads as 0.
    return None if got == {0} else got


def memory(root, only=None):
    """MiB and process count by kind for the tree under `root` as it is now: the kernel's
    PSS, and alone (None when the frames cannot be read), each page of the tree once, a
    page shared between kinds split evenly among the processes that map it. `only` keeps
    the kinds named in it."""
    pids = [(pid, kind_of(pid, root)) for pid in process_tree(root)]
    if only is not None:
        pids = [(pid, kind) for pid, kind in pids if kind in only]
    out = {k: {"pss": 0.0, "alone": 0.0, "count": 0} for k in KINDS}
    frames = {}
    for pid, kind in pids:
        out[kind]["pss"] += pss_kib(pid) / 1024
        out[kind]["count"] += 1
        frames[pid] = frames_of(pid)
    alone = all(frames.get(pid) is not None for pid, _ in pids)
    if alone:
        mappers = {}
        for pid, _ in pids:
            for frame in frames[pid]:
                mappers[frame] = mappers.get(frame, 0) + 1
        for pid, kind in pids:
            out[kind]["alone"] += sum(1 / mappers[f] for f in frames[pid]) * PAGE_KIB / 1024
    total = {"pss": sum(v["pss"] for v in out.values()),
             "alone": sum(v["alone"] for v in out.values()) if alone else None,
             "count": len(pids)}
    if not alone:
        for v in out.values():
            v["alone"] = None
    return out, total


def cpu_ticks(root):
    """Clock ticks of CPU by kind: every live process's own user and system time, plus what
    the processes of the tree have reaped (ended engine runs land in the launcher's)."""
    out = {k: 0 for k in KINDS}
    for pid in process_tree(root):
        try:
            f = stat_fields(pid)
        except (OSError, IndexError):
            continue
        kind = kind_of(pid, root)
        out[kind] += int(f[11]) + int(f[12])
        # Children reaped by the launcher are engine runs (and their helpers).
        out[KINDS[3] if kind == KINDS[0] else kind] += int(f[13]) + int(f[14])
    return out


TICK = os.sysconf("SC_CLK_TCK")
