#!/usr/bin/python3
"""One run of a discovery program for the peer table of scripts/bench.

    bench-peer-run.py --reader KIND --expect ADDRESSES_FILE --limit S [--enough S] -- CMD...

Runs CMD under GNU time with its standard output on a pseudo-terminal (so that
a C program's stdio writes each line as it is made, as it would on a user's
terminal, not when its pipe buffer fills) and its standard error on a pipe;
stamps each line it reads with the time since the start, and takes from it
the row it names, if any (--reader: how that program writes a row). Stops the
program with SIGTERM after --limit seconds, or --enough seconds after the
last expected row (a program that runs until stopped); one that ends by
itself is left to end. Prints one JSON object: rows found (of the expected
addresses), the time of the first and last row and of each row, when it
exited and
whether on its own, its peak resident size (GNU time: a small parent, whose
size until the exec counts, where this script's would hide the program's),
its CPU time (this script's waited-for descendants: the program and GNU time,
to the microsecond, where GNU time prints hundredths), and the
time of the first line matching --mark (a search's start that the program
logs, e.g. after a startup delay of its own).
"""
import argparse
import json
import os
import pty
import resource
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time

IP = r"(\d+\.\d+\.\d+\.\d+)"


def nasfinder_event(line):
    """--watch --json: one object per line; a row is an "appeared" event."""
    if not line.startswith("{"):
        return None
    try:
        j = json.loads(line)
    except ValueError:
        return None
    return j.get("ip") if j.get("event") == "appeared" else None


def nbtscan(line):
    m = re.match(IP + r"\s+\S", line)
    return m.group(1) if m else None


def gssdp(line):
    m = re.match(r"\s*Location:\s*https?://" + IP, line)
    return m.group(1) if m else None


def wsdd(line):
    m = re.search(r"discovered .* on " + IP + "%", line)
    return m.group(1) if m else None


def avahi_browse(line):
    """-rpt: '=;IFACE;IPv4;NAME;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT' once resolved."""
    f = line.split(";")
    return f[7] if len(f) > 8 and f[0] == "=" else None


READERS = {"nasfinder": nasfinder_event, "nbtscan": nbtscan, "gssdp": gssdp, "wsdd": wsdd,
           "avahi-browse": avahi_browse, "none": lambda line: None}


def json_list_rows(text):
    """The addresses of a one-shot search's JSON list (printed at exit)."""
    try:
        return {r.get("ip") for r in json.loads(text)}
    except ValueError:
        return set()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--reader", choices=sorted(READERS), required=True)
    p.add_argument("--json-list", action="store_true",
                   help="the rows are the JSON list the program prints at exit")
    p.add_argument("--expect", required=True, help="file: the expected addresses, one a line")
    p.add_argument("--limit", type=float, required=True)
    p.add_argument("--enough", type=float, default=None)
    p.add_argument("--mark", default=None, help="regex: a line marking the search's start")
    p.add_argument("cmd", nargs=argparse.REMAINDER)
    a = p.parse_args()
    cmd = a.cmd[1:] if a.cmd and a.cmd[0] == "--" else a.cmd
    expected = {l.strip() for l in open(a.expect) if l.strip()}
    reader = READERS[a.reader]

    stats = tempfile.NamedTemporaryFile(delete=False)
    master, slave = pty.openpty()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    timer = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", stats.name] + cmd,
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    sel = selectors.DefaultSelector()
    sel.register(master, selectors.EVENT_READ, "out")
    sel.register(timer.stderr, selectors.EVENT_READ, "err")
    pending = {"out": b"", "err": b""}
    found = {}  # row -> time it first appeared
    mark = None
    whole = []  # standard output, for --json-list
    stopped = None
    last_new = None

    def take(text, now):
        nonlocal mark, last_new
        line = text.decode("utf-8", "replace").rstrip("\r")
        if a.mark and mark is None and re.search(a.mark, line):
            mark = now
        key = reader(line)
        if key in expected and key not in found:
            found[key] = now
            last_new = now

    while sel.get_map():
        now = time.monotonic() - start
        if stopped is None:
            due = a.limit
            if a.enough is not None and len(found) == len(expected) and last_new is not None:
                due = min(due, last_new + a.enough)
            if now >= due:
                kids = open("/proc/%d/task/%d/children" % (timer.pid, timer.pid)).read().split()
                for kid in kids:
                    os.kill(int(kid), signal.SIGTERM)
                stopped = now
        for key, _ in sel.select(0.05):
            try:
                chunk = os.read(key.fileobj if key.data == "out" else key.fileobj.fileno(), 65536)
            except OSError:  # the terminal's far end closed (EIO)
                chunk = b""
            if not chunk:
                sel.unregister(key.fileobj)
                continue
            now = time.monotonic() - start
            if key.data == "out" and a.json_list:
                whole.append(chunk)
            data = pending[key.data] + chunk
            *complete, pending[key.data] = data.split(b"\n")
            for line in complete:
                take(line, now)
    timer.wait()
    ended = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    os.close(master)
    peak = open(stats.name).read().split()[-1]
    os.unlink(stats.name)
    if a.json_list:
        rows = json_list_rows(b"".join(whole).decode("utf-8", "replace").replace("\r", ""))
        found = {r: ended for r in rows if r in expected}
    times = sorted(found.values())
    print(json.dumps({
        "rows": len(found), "of": len(expected),
        "first_s": times[0] if times else None, "last_s": times[-1] if times else None,
        "mark_s": mark, "exit_s": ended, "own_exit": stopped is None,
        "times_ms": [round(t * 1000, 1) for t in times],
        "peak_kib": int(peak),
        "cpu_s": (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime),
    }))


if __name__ == "__main__":
    sys.exit(main())
