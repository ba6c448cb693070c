#!/usr/bin/python3
"""The bench's peer table without a network: how bench-peer-run.py reads a
row from each program's output, and what `bench-report.py --peers` makes of
a run's results in a document that is there (the other sections stay word
for word, the peer section is replaced or goes before the notes, the goals
are judged from the medians).

    bench-peers-test.py SOURCE_DIR
"""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

src = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


sys.dont_write_bytecode = True  # nothing left in the source tree
spec = importlib.util.spec_from_file_location(
    "peer_run", os.path.join(src, "scripts/lib/bench-peer-run.py"))
peer_run = importlib.util.module_from_spec(spec)
spec.loader.exec_module(peer_run)

# reader, line, the row it names (None: not a row)
READ = [
    ("nasfinder", '{"event": "appeared", "ip": "198.18.20.1", "name": "NB000"}', "198.18.20.1"),
    ("nasfinder", '{"event": "disappeared", "ip": "198.18.20.1"}', None),
    ("nasfinder", "nasfinder-cli: the search is back.", None),
    ("nbtscan", "198.18.20.7     NB006            <server>  <unknown>        00:00:00:00:00:00",
     "198.18.20.7"),
    ("nbtscan", "IP address       NetBIOS Name     Server    User             MAC address", None),
    ("nbtscan", "Doing NBT name scan for addresses from /tmp/x", None),
    ("gssdp", "  Location: http://198.18.21.3:8200/desc.xml", "198.18.21.3"),
    ("gssdp", "  USN:      uuid:00000000-0000-4000-9000-000198182003::upnp:rootdevice", None),
    ("wsdd", "INFO: discovered WSD004 in Workgroup:BENCH on 198.18.20.5%lanA", "198.18.20.5"),
    ("wsdd", "INFO: scheduling Probe message via lanA to ('239.255.255.250', 3702)", None),
    ("avahi-browse", "=;lanA;IPv4;DNSSD001;_smb._tcp;local;dnssd001.local;198.18.20.2;445;",
     "198.18.20.2"),
    ("avahi-browse", "+;lanA;IPv4;DNSSD001;_smb._tcp;local", None),
]
for reader, line, want in READ:
    check(f"{reader} reads {line!r}", peer_run.READERS[reader](line), want)
check("a one-shot list", peer_run.json_list_rows('[{"ip": "198.18.20.1"}, {"ip": "198.18.20.2"}]'),
      {"198.18.20.1", "198.18.20.2"})
check("a cut one-shot list", peer_run.json_list_rows('[{"ip": "198.18.20.1"}'), set())


def result(rows, last_s, exit_s=1.0, peak_kib=6000, mark_s=None, own_exit=True):
    times = [round(last_s * 1000 * (k + 1) / rows, 1) for k in range(rows)] if rows else []
    return {"rows": rows, "of": 500, "first_s": times[0] / 1000 if times else None,
            "last_s": last_s if rows else None, "mark_s": mark_s, "exit_s": exit_s,
            "own_exit": own_exit, "peak_kib": peak_kib, "cpu_s": 0.1, "times_ms": times}


# NetBIOS at 500: every goal met. WS-Discovery at 500: the peer (a daemon
# that starts its search after 2 s) finds 100 rows in 0.1 s of its search,
# ours 500 in 1 s (ratio 10, missed; its 100th row at 0.2 s, 2 to the peer's
# count); exit 4 s and 9 MiB (missed).
runs = []
for r in range(3):
    runs += [
        {"source": "netbios", "n": 500, "round": r, "who": "watch", "result": result(500, 0.10)},
        {"source": "netbios", "n": 500, "round": r, "who": "oneshot",
         "result": result(500, 0.6, exit_s=0.6, peak_kib=7000)},
        {"source": "netbios", "n": 500, "round": r, "who": "peer", "result": result(480, 0.09)},
        {"source": "wsd", "n": 500, "round": r, "who": "watch", "result": result(500, 1.0)},
        {"source": "wsd", "n": 500, "round": r, "who": "oneshot", "dropped": 0,
         "result": result(500, 4.0, exit_s=4.0, peak_kib=9 * 1024)},
        {"source": "wsd", "n": 500, "round": r, "who": "peer", "dropped": 20,
         "result": result(100, 2.1, mark_s=2.0, own_exit=False, exit_s=12.0)},
    ]

OTHER = ["# Performance", "", "Made by `scripts/bench`.", "", "## Bursts", "", "| a | b |",
         "|---|---|", "| 1 | 2 |", ""]
NOTES = ["## Notes", "", "- a note", ""]
with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "bench-peers")
    os.mkdir(out)
    with open(os.path.join(out, "peers.jsonl"), "w") as f:
        f.writelines(json.dumps(r) + "\n" for r in runs)
    with open(os.path.join(out, "tree.txt"), "w") as f:
        f.write("abc1234\n")
    doc = os.path.join(work, "performance.md")
    report = [sys.executable, os.path.join(src, "scripts/lib/bench-report.py"), "--peers", out, doc]

    for case, before in (("no peer section yet", OTHER + NOTES),
                         ("an old peer section", OTHER + [
                             "## Against the programs a user would pick (peers)", "", "old table",
                             ""] + NOTES)):
        with open(doc, "w") as f:
            f.write("\n".join(before))
        done = subprocess.run(report, capture_output=True, text=True)
        check(f"{case}: status ({done.stderr.strip()})", done.returncode, 0)
        text = open(doc).read().split("\n")
        heading = "## Against the programs a user would pick (peers)"
        check(f"{case}: one peer section", text.count(heading), 1)
        begin = text.index(heading) if heading in text else 0
        check(f"{case}: the sections before it", text[:begin], OTHER)
        check(f"{case}: the notes after it", text[-len(NOTES):], NOTES)
        check(f"{case}: the old table is gone", "old table" in text, False)
        section = "\n".join(text[begin:len(text) - len(NOTES)])
        for want in ("| NetBIOS | met | 500: met | met | met |",
                     "| WS-Discovery | met | 500: missed | missed | missed |",
                     "| WS-Discovery | 500 | nasfinder-cli | 500 (500–500) | 1000 (1000–1000) | "
                     "10.00 (10.00–10.00); to the peer's count of rows: 2.00 (2.00–2.00) | "
                     "4.00 (4.00–4.00) | 9.0 (9.0–9.0) | 100 (100–100) | 0 (0–0) |",
                     "| | | wsdd -D | 100 (100–100) | 100 (100–100) | | - (runs until stopped) | 5.9 "
                     "(5.9–5.9) | 100 (100–100) | 20 (20–20) |"):
            check(f"{case}: has {want!r}", want in section, True)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
