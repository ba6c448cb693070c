#!/usr/bin/python3
"""Turns the results of scripts/bench (build/bench/) into docs/performance.md."""
import json
import os
import platform
import statistics
import subprocess
import sys
from datetime import date

# --peers: only the peer table, written into the document that is there.
peers_only = sys.argv[1:2] == ["--peers"]
out_dir, doc_path = sys.argv[2:4] if peers_only else sys.argv[1:3]


def lines(name):
    path = os.path.join(out_dir, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(l) for l in f if l.strip()]


def med(values):
    return statistics.median(values) if values else float("nan")


def built(rows, build="after"):
    """The rows of one build: "after" (this tree) or "before" (--against)."""
    return [r for r in rows if r.get("build", "after") == build]


def span(values, fmt="{:.0f}"):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    m = fmt.format(med(values))
    if len(values) == 1:
        return m
    return f"{m} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for l in f:
            if l.startswith("model name"):
                cpu = l.split(":", 1)[1].strip()
                break
    with open("/proc/sys/net/core/rmem_max") as f:
        rmem = f.read().strip()
    tree_file = os.path.join(out_dir, "tree.txt")
    if os.path.exists(tree_file):
        commit = open(tree_file).read().strip()
    else:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True).stdout.strip()
    return (f"{os.cpu_count()} cores, {cpu}; Linux {platform.release()}; "
            f"net.core.rmem_max {int(rmem):,}; commit {commit}; {date.today()}")


doc = []
w = doc.append
w("# Performance")
w("")
w("Made by `scripts/bench` (root, the simulated network; `--against REV` adds the before and")
w("after table); do not edit by hand.")
w(f"Machine: {machine()}.")
w("Figures are medians of the rounds with min–max in brackets; the machine is shared, so")
w("compare figures of one run with each other, not with another run's.")
before_label = os.environ.get("BENCH_BEFORE_LABEL", "")
if before_label:
    w(f"*Before* is commit {before_label}, built in a worktree with the same compiler and")
    w("build type; *after* is the tree named above. Within each round the two take turns, each")
    w("beside the same round's bare receive loop.")
w("")


def ratios(pairs):
    return [a / b for a, b in pairs if a is not None and b]


def per_round(rows, key, receiver, build="after"):
    """The value of each round's trial of one receiver and build, in round order."""
    return [key(r) for r in rows if r["receiver"] == receiver and r.get("build", "after") == build]


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


# --- peers ----------------------------------------------------------------------
PEER_SOURCES = (
    ("netbios", "NetBIOS", "nbtscan", "`nbtscan -f ADDRESSES` (the N addresses, one node status each)"),
    ("upnp", "UPnP", "gssdp-discover", "`gssdp-discover -i lanA -t upnp:rootdevice -n 3`"),
    ("wsd", "WS-Discovery", "wsdd -D", "`wsdd -i lanA -4 -D -o -v -s -n BENCHPEER -U UUID` (discovery mode)"),
    ("mdns", "DNS-SD", "avahi-browse", "`avahi-browse -rpt _smb._tcp` (on the finder's avahi daemon)"),
)
LAST_ROW_SLACK, LAST_ROW_FLOOR_S, EXIT_GOAL_S, PEAK_GOAL_KIB = 1.2, 0.050, 3.0, 8 * 1024


def peer_last(r):
    """A peer's last row; for a program that logs its search's start after a
    delay of its own (wsdd: 0-3 s at random before its Probe), from there."""
    if r["last_s"] is None:
        return None
    return r["last_s"] - (r["mark_s"] or 0.0)


def peer_section(runs, tree, loads):
    out = []
    w = out.append
    w("## Against the programs a user would pick (peers)")
    w("")
    w("`scripts/bench --peers` (root) makes this section alone and leaves the others as they are;")
    w(f"measured on commit {tree}" + (f", load average {loads[0]} at the start and {loads[-1]} at the"
                                      " end" if loads else "") + ".")
    w("The machine is loaded by other builds: compare the figures of one run with each other (the")
    w("ratios are within one round), not with another run's.")
    w("")
    w("N hosts on one simulated LAN: one device host carries N addresses (198.18.20.1 on) and")
    w("lansim plays a host on each, every one answering a search at the same instant (the hardest")
    w("case for a receiver): NetBIOS hosts answering the node status broadcast, and a node status")
    w("sent to one of them from that one; UPnP media servers answering every M-SEARCH and serving")
    w("their description; WS-Discovery computers answering the Probe with XAddrs and serving their")
    w("metadata. DNS-SD: an avahi daemon in a device host publishes N `_smb._tcp` services from")
    w("static service files, each on a host name and address of its own; the finder's own avahi")
    w("daemon, which heard them announced (one untimed browse before the rounds), serves both")
    w("programs.")
    w("")
    w("Ours: `nasfinder-cli --sources S --json` without `--wait` gives the rows found, the time to")
    w("exit, the peak memory and CPU; `nasfinder-cli --sources S --watch --json` the time of the")
    w("last row (its \"appeared\" line). The peers:")
    w("")
    for key, name, _, cmd in PEER_SOURCES:
        w(f"- {name}: {cmd}")
    w("")
    w("Each program's standard output is a pseudo-terminal (a user's terminal: stdio writes each")
    w("line at once) and each line is stamped when read; times run from the program's start. Peak")
    w("memory: GNU time's maximum resident size; CPU: user + system. wsdd waits 0–3 s at random")
    w("before its Probe: its last row is timed from the Probe (its log line), and it runs until")
    w("stopped (1 s after its last expected row, else at 12 s). gssdp-discover ends at its `-n`.")
    w("A row is what each program shows for a host: ours carry the name (a UPnP row waits for its")
    w("description, a WS-Discovery row for its metadata), as wsdd's and nbtscan's lines do and")
    w("avahi-browse's resolved ones; gssdp-discover prints the SSDP answer alone. *Answers")
    w("dropped*: the finder namespace's `UdpRcvbufErrors` during the run (answers that found a")
    w("full receive buffer), for the one-shot search and the peer.")
    rounds = len({r["round"] for r in runs})
    w(f"{rounds} round{'s' if rounds != 1 else ''}; in each the order alternates (watch, one-shot, "
      "peer; then the reverse).")
    w("Medians of the rounds with min–max; *ours ÷ peer* is the median of each round's ratio.")
    w("")
    w("| source | N | program | rows found of N (goal: all) | last row, ms (goal: ≤ peer × 1.2, "
      "or ≤ 50 ms) | ours ÷ peer, last row | one-shot exit, s (goal at 500: ≤ 3) | "
      "peak resident, MiB (goal at 500: ≤ 8) | CPU, ms | answers dropped |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    verdicts = []
    for key, name, peer_name, _ in PEER_SOURCES:
        mine = [r for r in runs if r["source"] == key]
        if not mine:
            continue
        every_row = True
        last_goals, exit_goal, peak_goal = [], "-", "-"
        for n in sorted({r["n"] for r in mine}):
            at = {who: sorted((r for r in mine if r["n"] == n and r["who"] == who),
                              key=lambda r: r["round"]) for who in ("watch", "oneshot", "peer")}
            res = {who: [r["result"] for r in rs] for who, rs in at.items()}
            dropped = {who: span([r.get("dropped") for r in rs]) for who, rs in at.items()}
            ours_last = [r["last_s"] for r in res["watch"]]
            peers_last = [peer_last(r) for r in res["peer"]]
            ratio = ratios(zip(ours_last, peers_last))
            # Where the peer found fewer: ours to as many rows as it found.
            short = [(w_["times_ms"][p_["rows"] - 1] / 1000, peer_last(p_))
                     for w_, p_ in zip(res["watch"], res["peer"])
                     if 0 < p_["rows"] < n and len(w_.get("times_ms", [])) >= p_["rows"]]
            ratio_text = span(ratio, "{:.2f}")
            if short:
                ratio_text += f"; to the peer's count of rows: {span(ratios(short), '{:.2f}')}"
            rows_shot = [r["rows"] for r in res["oneshot"]]
            rows_watch = [r["rows"] for r in res["watch"]]
            every_row = every_row and all(x == n for x in rows_shot + rows_watch)
            rows_text = span(rows_shot)
            if rows_watch != rows_shot:
                rows_text += f" (watch: {span(rows_watch)})"
            ms = lambda v: [x * 1000 for x in v if x is not None]  # noqa: E731
            w(f"| {name} | {n} | nasfinder-cli | {rows_text} | {span(ms(ours_last))} | "
              f"{ratio_text} | {span([r['exit_s'] for r in res['oneshot']], '{:.2f}')} | "
              f"{span([r['peak_kib'] / 1024 for r in res['oneshot']], '{:.1f}')} | "
              f"{span([r['cpu_s'] * 1000 for r in res['oneshot']])} | {dropped['oneshot']} |")
            own = [r for r in res["peer"] if r["own_exit"]]
            exits = span([r["exit_s"] for r in own], "{:.2f}") if own else "- (runs until stopped)"
            w(f"| | | {peer_name} | {span([r['rows'] for r in res['peer']])} | "
              f"{span(ms(peers_last))} | | {exits} | "
              f"{span([r['peak_kib'] / 1024 for r in res['peer']], '{:.1f}')} | "
              f"{span([r['cpu_s'] * 1000 for r in res['peer']])} | {dropped['peer']} |")
            good = [x for x in ours_last if x is not None]
            theirs = [x for x in peers_last if x is not None]
            if good and theirs:
                allowed = max(LAST_ROW_SLACK * med(theirs), LAST_ROW_FLOOR_S)
                last_goals.append(f"{n}: {'met' if med(good) <= allowed else 'missed'}")
            if n == 500:
                exit_goal = "met" if med([r["exit_s"] for r in res["oneshot"]]) <= EXIT_GOAL_S \
                    else "missed"
                peak_goal = "met" if med([r["peak_kib"] for r in res["oneshot"]]) <= PEAK_GOAL_KIB \
                    else "missed"
        verdicts.append(f"| {name} | {'met' if every_row else 'missed'} | "
                        f"{', '.join(last_goals) or '-'} | {exit_goal} | {peak_goal} |")
    w("")
    w("Goals (medians of the rounds; a peer that finds fewer rows has its last row sooner):")
    w("")
    w("| source | every row at every N | last row ≤ peer × 1.2 or ≤ 50 ms | one-shot exit ≤ 3 s at "
      "500 | peak resident ≤ 8 MiB at 500 |")
    w("|---|---|---|---|---|")
    out.extend(verdicts)
    w("")
    return out


def peer_lines():
    """The peer section of this run's results, or nothing when it has none."""
    runs = lines("peers.jsonl")
    if not runs:
        return []
    tree_file = os.path.join(out_dir, "tree.txt")
    tree = open(tree_file).read().strip() if os.path.exists(tree_file) else "?"
    load_file = os.path.join(out_dir, "load.txt")
    loads = [l.split()[0] for l in open(load_file)] if os.path.exists(load_file) else []
    return peer_section(runs, tree, loads)


if peers_only:
    # The peer section replaces its old self, or goes before the notes; the
    # document's other sections stay word for word.
    with open(doc_path) as f:
        old = f.read().split("\n")
    new = peer_lines()
    heading = new[0] if new else ""
    if heading in old:
        begin = old.index(heading)
        end = next((i for i in range(begin + 1, len(old)) if old[i].startswith("## ")), len(old))
    else:
        begin = end = old.index("## Notes") if "## Notes" in old else len(old)
    with open(doc_path, "w") as f:
        f.write("\n".join(old[:begin] + new + old[end:]))
    print(f"wrote the peer section of {doc_path}")
    sys.exit(0)

# --- the data -------------------------------------------------------------------
burst = lines("burst.jsonl")
stream = lines("stream.jsonl")
lat = lines("latency.jsonl")
rowlat = [r["result"] for r in lines("rowlatency.jsonl")]
cli = lines("cli.jsonl")

rate = lambda s: s["result"]["per_second"]  # noqa: E731
median_us = lambda s: s["result"]["median_us"]  # noqa: E731
bare_rate = per_round(stream, rate, "bare")
bare_lat = per_round(lat, median_us, "bare")


def stream_ratio(receiver, build):
    return ratios(zip(per_round(stream, rate, receiver, build), bare_rate))


def flood_share(receiver, build="after"):
    """What the receiver took per second ÷ what the flood sent per second."""
    return [s["result"]["per_second"] / s["flood"]["per_second"] for s in stream
            if s["receiver"] == receiver and s.get("build", "after") == build and
            s["flood"].get("per_second")]


def latency_ratio(build):
    return ratios(zip(per_round(lat, median_us, "off", build), bare_lat))


def burst_listed(n, who, build):
    res = [b["result"] for b in burst if b["n"] == n and b["who"] == who and
           b.get("build", "after") == build]
    if not res:
        return "-"
    complete = sum(1 for r in res if r["listed"] == n)
    return f"{span([r['listed'] for r in res])} ({complete}/{len(res)} runs whole)"


def threads_of(build):
    runs = built(cli, build)
    return len(runs[0]["result"]["threads"]) if runs else None


def peak_of(build):
    return [c["result"]["peak_kib"] for c in built(cli, build)]


# --- before and after -------------------------------------------------------
if any(r.get("build") == "before" for r in burst + stream + lat + cli):
    w("## Before and after")
    w("")
    w("Ratios are medians of the rounds' own ratios (min–max in brackets): each trial against the")
    w("bare receive loop of its round. *Told* is when a front end learns of the answer: the")
    w("registry's callback before, the finder's change callback after (see the latency section).")
    w("")
    w("| measure | before | after | goal |")
    w("|---|---|---|---|")
    for who, text in (("root", "root"), ("nobody", "nobody + cap_net_bind_service")):
        w(f"| burst of 2,000, {text}: listed | {burst_listed(2000, who, 'before')} | "
          f"{burst_listed(2000, who, 'after')} | all 2,000 |")
    for receiver, text in (("off", "log off"), ("log", "log on")):
        w(f"| stream, {text}: datagrams/s ÷ bare | "
          f"{span(stream_ratio(receiver, 'before'), '{:.2f}')} | "
          f"{span(stream_ratio(receiver, 'after'), '{:.2f}')} | |")
    shares = {b: [f"{min(v):.2f}" if v else "-" for v in
                  (flood_share("off", b), flood_share("log", b))] for b in ("before", "after")}
    w(f"| stream: the least share of the flood's datagrams taken, log off / on | "
      f"{' / '.join(shares['before'])} | {' / '.join(shares['after'])} | |")
    after_lat = latency_ratio("after")
    met = "met" if after_lat and med(after_lat) <= 1.15 else "missed"
    w(f"| answer → told, median ÷ bare | {span(latency_ratio('before'), '{:.2f}')} | "
      f"{span(after_lat, '{:.2f}')} | ≤ 1.15 ({met}) |")
    same_round = ratios(zip(per_round(lat, median_us, "off", "after"),
                            per_round(lat, median_us, "off", "before")))
    w(f"| answer → told, median: after ÷ before in the same round | | "
      f"{span(same_round, '{:.2f}')} | |")
    w(f"| answer → told, median (µs; bare {span(bare_lat, '{:.1f}')}) | "
      f"{span(per_round(lat, median_us, 'off', 'before'), '{:.1f}')} | "
      f"{span(per_round(lat, median_us, 'off', 'after'), '{:.1f}')} | |")
    p99 = lambda s: s["result"]["p99_us"]  # noqa: E731
    w(f"| answer → told, 99th percentile (µs; bare {span(per_round(lat, p99, 'bare'), '{:.1f}')}) | "
      f"{span(per_round(lat, p99, 'off', 'before'), '{:.1f}')} | "
      f"{span(per_round(lat, p99, 'off', 'after'), '{:.1f}')} | |")
    w(f"| threads of nasfinder-cli, every source on | {threads_of('before')} | "
      f"{threads_of('after')} | |")
    pa = peak_of("after")
    met = "met" if pa and max(pa) <= 8 * 1024 else "missed"
    w(f"| peak resident memory of nasfinder-cli, every source on, 300 rows | "
      f"{span([k / 1024 for k in peak_of('before')], '{:.1f}')} MiB | "
      f"{span([k / 1024 for k in pa], '{:.1f}')} MiB | ≤ 8 MiB ({met}) |")
    w("")

# --- micro-benchmarks --------------------------------------------------------
micro = json.load(open(os.path.join(out_dir, "micro.json")))["benchmarks"]
medians = {b["run_name"]: b for b in micro if b.get("aggregate_name") == "median"}
if not medians:  # one repetition: no aggregates, the runs themselves
    medians = {b["run_name"]: b for b in micro if b.get("run_type") == "iteration"}


def ns(name):
    b = medians.get(name)
    if b is None:
        return float("nan")
    scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
    return b["real_time"] * scale


w("## Hot paths (Google Benchmark, `build/bin/nasfinder_benchmarks`)")
w("")
w("| measure | median |")
w("|---|---|")
w(f"| SSDP response parse | {ns('BM_ParseSsdpResponse'):.0f} ns |")
w(f"| foreign SSDP message dropped | {ns('BM_ParseSsdpForeign'):.0f} ns |")
w(f"| broadcast answer parse | {ns('BM_ParseBroadcastAnswer'):.0f} ns |")
w(f"| DNS-SD answer parse (PTR, SRV, TXT, A) | {ns('BM_ParseMdnsAnswer'):.0f} ns |")
w(f"| log call with the log off | {ns('BM_LogCallWhenOff'):.1f} ns |")
for n in (10, 100, 1000, 10000):
    w(f"| registry: one delivery with {n:,} listed | {ns(f'BM_RegistryUpdateLast/{n}'):.0f} ns |")
w(f"| registry: 10,000 distinct devices arriving | {ns('BM_RegistryArrivals/10000') / 1e6:.2f} ms |")
ratio = ns("BM_RegistryUpdateLast/10000") / ns("BM_RegistryUpdateLast/10")
w(f"| registry: delivery with 10,000 listed ÷ with 10 | {ratio:.2f}× |")
w(f"| registry: a new answer refused at a full list (4,096 that all answered) | "
  f"{ns('BM_RegistryRefusedWhenFull'):.0f} ns |")
w("")
w("A delivery includes upper-casing the vendor and its report line (to /dev/null).")
w("")

# --- bursts -------------------------------------------------------------------
w("## Bursts: N devices answering one search at the same instant")
w("")
w("Each device has its own address (198.18.0.0/16 on one device host) and answers the")
w("broadcast request and the M-SEARCH; the simulator sends each burst with sendmmsg, so the")
w("answers queue up faster than any reader drains them. *Listed* is the finder's row count")
w("when the burst is over, *heard* the addresses each method delivered, *dropped* the finder's")
w("`UdpRcvbufErrors` during the trial, *last* the time from the search to the last new device.")
w("")
who_text = {
    "root": "root",
    "nobody": "nobody + cap_net_bind_service (this machine's rmem_max)",
    "nobody-debian": "nobody, Debian's default rmem_max (212,992 asked)",
}
w("| N | who | receive buffer | listed | heard by broadcast | heard by SSDP | dropped | last (ms) |")
w("|---|---|---|---|---|---|---|---|")
after_burst = built(burst)
for n in sorted({b["n"] for b in after_burst}):
    for who in ("root", "nobody", "nobody-debian"):
        rows = [b for b in after_burst if b["n"] == n and b["who"] == who]
        if not rows:
            continue
        res = [r["result"] for r in rows]
        buf = med([r["rcvbuf_ssdp"] for r in res])
        complete = sum(1 for r in res if r["listed"] == n)
        w(f"| {n:,} | {who_text[who]} | {buf / 1024:,.0f} KiB | {span([r['listed'] for r in res])}"
          f" ({complete}/{len(res)} runs complete) | {span([r['broadcast'] for r in res])} | "
          f"{span([r['ssdp'] for r in res])} | {span([r['dropped'] for r in rows])} | "
          f"{span([r['last_ms'] for r in res], '{:.1f}')} |")
w("")

# --- stream -------------------------------------------------------------------
w("## Stream throughput against a bare receive loop")
w("")
w("One host floods SSDP responses (1,000 devices in turn, every datagram differs from the")
w("last, so each one is parsed and delivered to the registry) at the engine's port 1900, as")
w("fast as its socket takes them; the receiver counts what it handled over 1.8 s. *Bare* is a")
w("blocking `recv` loop on the same port and nothing else; *log on* writes the diagnostic log")
w("file (no console copy, as the terminal front end runs it). Rounds alternate the receivers.")
w("")
w("*÷ flood* is what the receiver took per second ÷ what the flood sent per second: near 1,")
w("the receiver kept up and the flood's sender was the limit (each `sendto` also carries the")
w("datagram through veth, the bridge and the finder's receive softirq on the sender's CPU);")
w("then *÷ bare* shows the sender's pace from trial to trial, not the receivers' headroom.")
w("")
w("| receiver | datagrams/s | ÷ bare (median of the rounds' ratios) | ÷ flood |")
w("|---|---|---|---|")
w(f"| bare loop | {span(bare_rate)} | 1 | {span(flood_share('bare'), '{:.2f}')} |")
w(f"| vendors' source, log off | {span(per_round(stream, rate, 'off'))} | "
  f"{span(stream_ratio('off', 'after'), '{:.2f}')} | {span(flood_share('off'), '{:.2f}')} |")
w(f"| vendors' source, log on | {span(per_round(stream, rate, 'log'))} | "
  f"{span(stream_ratio('log', 'after'), '{:.2f}')} | {span(flood_share('log'), '{:.2f}')} |")
w("")

# --- latency ------------------------------------------------------------------
w("## Latency from a device's answer to the front end")
w("")
w("1,000 answers a second, each carrying its send time (CLOCK_MONOTONIC, shared by the")
w("namespaces); measured when the finder's change callback runs (the front end is told), or")
w("when `recv` returns in the bare loop. The callback does not say which answer it is for:")
w("the sender logs every send time and the n-th callback is taken for the n-th answer's")
w("(checked: no callback before its answer, and the same median as pairing each callback")
rules = [l["result"].get("matched_by") for l in lat if l["receiver"] == "off" and
         l.get("build", "after") == "after"]
paired = rules.count("order")
w(f"with the last answer sent before it): so paired in {paired} of {len(rules)} trials, the")
w("others by the last answer sent before each callback.")
w("")
w("| receiver | median (µs) | 99th percentile (µs) |")
w("|---|---|---|")
p99 = lambda s: s["result"]["p99_us"]  # noqa: E731
w(f"| bare loop | {span(bare_lat, '{:.1f}')} | {span(per_round(lat, p99, 'bare'), '{:.1f}')} |")
w(f"| vendors' source, change callback | {span(per_round(lat, median_us, 'off'), '{:.1f}')} | "
  f"{span(per_round(lat, p99, 'off'), '{:.1f}')} |")
w(f"| ÷ bare, median | {span(latency_ratio('after'), '{:.2f}')} | |")
w("")

# --- answer to row, other makers -------------------------------------------------
if rowlat:
    w("## Answer to row for the other makers' sources")
    w("")
    w("A device host answers each search datagram from a new address (so each answer is a new")
    w("row) and logs the time it sent the answer. The finder runs that one source; each answer's")
    w("time is taken at the first change callback after it with its row present in")
    w("`Finder::Rows()` (looked at after every callback). The bare loop sends the same search")
    w("from a plain socket and reads the answer with `recvfrom`; for UPnP it then fetches the")
    w("description with a blocking connect, GET and read to the close, as the row needs it.")
    w("Figures: medians of each trial's median, trials alternating between the receivers.")
    w("")
    w("| source | bare loop (µs) | finder (µs) | finder ÷ bare (median of the rounds' ratios) |")
    w("|---|---|---|---|")
    texts = {"wsd": "WS-Discovery (ProbeMatch)", "netbios": "NetBIOS (node status)",
             "upnp": "UPnP (response, then the description)"}
    for source in ("wsd", "netbios", "upnp"):
        bare = [r["median_us"] for r in rowlat if r["source"] == source and r["receiver"] == "bare"
                and r["median_us"] is not None]
        found = [r["median_us"] for r in rowlat if r["source"] == source and
                 r["receiver"] == "finder" and r["median_us"] is not None]
        if not found:
            continue
        w(f"| {texts[source]} | {span(bare, '{:.1f}')} | {span(found, '{:.1f}')} | "
          f"{span(ratios(zip(found, bare)), '{:.2f}')} |")
        if source == "upnp":
            fetched = [r["fetched_median_us"] for r in rowlat if r["source"] == "upnp" and
                       r.get("fetched_median_us") is not None]
            w(f"| UPnP, bare loop with its fetch | {span(fetched, '{:.1f}')} | "
              f"{span(found, '{:.1f}')} | {span(ratios(zip(found, fetched)), '{:.2f}')} |")
    w("")
    up = [r for r in rowlat if r["source"] == "upnp" and r["receiver"] == "finder" and
          r.get("to_request_median_us") is not None]
    if up:
        to_request = span([r["to_request_median_us"] for r in up], "{:.1f}")
        after_served = span([r["after_served_median_us"] for r in up], "{:.1f}")
        w(f"Where a UPnP row's time goes (finder, medians): {to_request} µs from the answer to the")
        w("description's request reaching the device (the answer read, the fetch queued on the io")
        w(f"thread, ARP for a new address, TCP's handshake), then {after_served} µs from the")
        w("description served to the row's change.")
        w("")
    samples = sum(r["samples"] for r in rowlat if r["receiver"] == "finder")
    missed = sum(r["missed"] for r in rowlat if r["receiver"] == "finder")
    ambiguous = sum(r.get("ambiguous", 0) for r in rowlat if r["receiver"] == "finder")
    w(f"{samples} answers timed through the finder; {missed} searches brought no row within 1 s;")
    w(f"{ambiguous} rows were found after more than one change since their answer (timed at the")
    w("first of those changes).")
    w("")

# --- front ends -----------------------------------------------------------------
fe = lines("frontends.jsonl")
w("## Front ends with 100 devices listed")
w("")
w("Resident memory 3 s after start; CPU time used from 4 s to 9 s, when every answer is in")
w("and the next search is not yet due (the window runs offscreen).")
w("")
w("| program | resident | CPU while idle |")
w("|---|---|---|")
for f in fe:
    cpu_ms = f["idle_ticks_5s"] * 1000 / f["hz"]
    w(f"| {f['program']} | {f['rss_kib'] / 1024:.1f} MiB | {cpu_ms:.0f} ms in 5 s |")
w("")

# --- other makers -------------------------------------------------------------
others = lines("others.jsonl")
w("## Other makers: 100 WS-Discovery and 100 NetBIOS hosts answering at once")
w("")
w("One simulated host (lansim) plays 100 WS-Discovery computers, each answering the probe")
w("from its own address with XAddrs and serving its metadata, and 100 NetBIOS hosts answering")
w("the node status broadcast. *Last row* is the time from the search to the last new row,")
w("*last name* to the last row having its name (a WS-Discovery row has one once its metadata")
w("is fetched, one fetch per host at a time); *after the last answer* is the difference.")
w("")
w("| rows | named | last row (ms) | last name (ms) | after the last answer (ms) |")
w("|---|---|---|---|---|")
res = [o["result"] for o in others]
if res:
    w(f"| {span([r['rows'] for r in res])} | {span([r['named'] for r in res])} | "
      f"{span([r['last_row_ms'] for r in res], '{:.1f}')} | "
      f"{span([r['last_name_ms'] for r in res], '{:.1f}')} | "
      f"{span([r['last_name_ms'] - r['last_row_ms'] for r in res], '{:.1f}')} |")
w("")

# --- DNS-SD asked directly ---------------------------------------------------------
mdns = lines("mdns.jsonl")
if mdns:
    w("## DNS-SD without the avahi daemon: 200 boxes answering at once")
    w("")
    w("With no avahi daemon in reach, the DNS-SD source asks the LAN itself (one-shot queries from")
    w("an ephemeral port). One simulated host (lansim --mdns many) plays 200 boxes on the second")
    w("LAN, each answering every query from its own address with its whole SMB service (PTR, SRV,")
    w("TXT with a model, A). *After the last answer* is from the burst of answers that came last")
    w("before the last new row (as the responder logged it) to that row. *Peak* is the terminal")
    w("front end's (`nasfinder-cli --sources mdns --wait 6 --json`, GNU time) with the 200 rows.")
    w("")
    w("| rows | last row (ms after the search) | after the last answer (ms) | peak resident, CLI |")
    w("|---|---|---|---|")
    gaps = []
    for m in mdns:
        r = m["result"]
        before = [a for a in m.get("answered_ns", []) if a <= r.get("last_row_ns", 0)]
        if before and r.get("last_row_ns"):
            gaps.append((r["last_row_ns"] - max(before)) / 1e6)
    cli_mdns = lines("mdns-cli.jsonl")
    peak = span([c["result"]["peak_kib"] / 1024 for c in cli_mdns], "{:.1f}") + " MiB" if cli_mdns else "-"
    if cli_mdns:
        peak += f" ({span([c['rows'] for c in cli_mdns])} rows)"
    w(f"| {span([m['result']['rows'] for m in mdns])} | "
      f"{span([m['result']['last_row_ms'] for m in mdns], '{:.1f}')} | "
      f"{span(gaps, '{:.1f}')} | {peak} |")
    w("")

# --- the terminal front end: threads and peak memory ------------------------------


def role(t):
    waits, on = t["waits_in"], t["on"]
    if t["main"] and waits == "rt_sigtimedwait":
        return "main thread: the search loop, which also takes the stop signals (sigtimedwait)"
    if t["main"]:
        return "main thread: the search loop (waits for a change)"
    if waits == "rt_sigtimedwait":
        return "the CLI's signal thread (sigwait for SIGINT/SIGTERM, wakes the main thread)"
    if waits.startswith("epoll"):
        return "io thread (Boost.Asio: WS-Discovery, NetBIOS, UPnP sockets and the HTTP fetches)"
    if waits in ("poll", "ppoll"):
        return "avahi's poll thread (DNS-SD through the daemon, over D-Bus)"
    if waits.startswith("recv"):
        if on.endswith(":67"):
            return "vendors' engine: broadcast answers"
        if on.endswith("0.0.0.0:1900"):
            return "vendors' engine: SSDP on the group's port"
        return "vendors' engine: SSDP answers to one local address's search"
    return "?"


if cli:
    w("## The terminal front end with every source on: threads and peak memory")
    w("")
    w("`nasfinder-cli --wait 6 --json` with every source on and an avahi daemon of the finder's"
      if any(c["avahi"] for c in cli) else
      "`nasfinder-cli --wait 6 --json` with every source on (no avahi daemon ran: DNS-SD idle)")
    w("own, while 100 vendor devices, 100 WS-Discovery and 100 NetBIOS hosts answer. Threads as")
    w("`/proc/PID/task` lists them 3 s after start, each with the system call it waits in and the")
    w("socket it waits on (from /proc/PID/fd and the namespace's /proc/net tables). Peak memory:")
    w("GNU time's maximum resident size, which counts the output at the end (VmHWM read 0.3 s")
    w("before the end of the wait is beside it).")
    w("")
    w("| build | rows | peak resident (GNU time) | VmHWM before the output |")
    w("|---|---|---|---|")
    for build in ("before", "after"):
        runs = built(cli, build)
        if runs:
            w(f"| {build} | {span([c['rows'] for c in runs])} | "
              f"{span([c['result']['peak_kib'] / 1024 for c in runs], '{:.1f}')} MiB | "
              f"{span([c['result']['hwm_kib'] / 1024 for c in runs], '{:.1f}')} MiB |")
    w("")
    for build in ("before", "after"):
        runs = built(cli, build)
        if not runs:
            continue
        threads = runs[0]["result"]["threads"]
        w(f"Threads, {build} ({len(threads)}):")
        w("")
        w("| waits in | on | which |")
        w("|---|---|---|")
        for t in threads:
            w(f"| {t['waits_in']} | {t['on'] or '-'} | {role(t)} |")
        w("")

doc.extend(peer_lines())

w("## Notes")
w("")
w("- Every search socket asks for a 4 MiB receive buffer (`SO_RCVBUFFORCE` where the process")
w("  may, else `SO_RCVBUF`); the kernel reports twice what it grants. An ordinary user gets at")
w("  most `net.core.rmem_max`: the *nobody, Debian's default* rows show what that means for a")
w("  burst (a few hundred answers of each method). The answers that do not fit are the")
w("  *dropped* ones; the next search brings others.")
w("- Draining faster does not raise that number: the burst arrives faster than any reader")
w("  takes it, so the buffer alone decides. A receive loop on `recvmmsg` (32 datagrams a")
w("  call) was measured against the `recvfrom` loop: the same 512 broadcast and 333 SSDP")
w("  answers of a 1,000-device burst at 416 KiB, and stream throughput within noise; it was")
w("  not kept.")
w("- *Last* varies widely between rounds on this shared two-core machine: both methods'")
w("  last answers arrive late together, as when the reader is not scheduled; a series of bursts")
w("  of 2,000 as root alone stays within 30–90 ms.")
w("- Where the vendors' latency goes (perf on this machine, loaded, December 2026): a timeline")
w("  of the receive thread (sched_wakeup, sched_switch and recvfrom's return on CLOCK_MONOTONIC,")
w("  lined up with `nasfinder_netbench latency --pairs`) splits the median answer into the")
w("  kernel's path from `sendto` to the wakeup (20–25 µs, the same for every receiver), the")
w("  scheduler's delay until the thread runs (4–14 µs, with the machine's load), recvfrom's")
w("  return (3.5 µs) and the user-space path to the callback: 2.2–2.5 µs in the bare loop (its")
w("  clock read, under tracing), 5.8–6.2 µs in the vendors' source. That difference of about")
w("  3.5 µs is the engine's own path (SSDP parse, duplicate rule, registry, log calls with the")
w("  log off); the finder's hooks on it (VendorSource::Forwarded and two std::function calls")
w("  to the change callback) are some 2% of its samples, about 0.1 µs. Before and after spend")
w("  the same user time per datagram (recvfrom's return to the next recvfrom: 6.8–7.6 µs")
w("  before, 6.6–7.1 µs after, 3.1–3.6 µs bare). The ratio to the bare loop is therefore")
w("  about (bare + 3.5 µs + any extra scheduler delay) ÷ bare: within 1.15 only where the bare")
w("  loop itself takes some 25 µs or more (a loaded machine); about 1.3 where it takes 12 µs.")
w("- The other makers' sources run on the io thread: an answer wakes `epoll_wait`, Asio's")
w("  scheduler reads the datagram and runs the source's handler, which parses it and writes the")
w("  claim (the change). WS-Discovery's parse is most of its extra time (pugixml and the")
w("  namespace lookups: ParseMessage is 38% of the receive handler's samples, the claim with")
w("  its change callback 13%; the Resolve it then sends for a match without XAddrs comes after")
w("  the change). A UPnP row waits for its description: the fetch (ARP for a new address, TCP's")
w("  handshake, the request) is most of it. In the peer table the last UPnP row comes some")
w("  0.7 ms per host after the start at both 100 and 500 hosts: the simulator serves each")
w("  description from a Python thread of its own, one at a time under its interpreter lock,")
w("  where gssdp-discover prints the SSDP answer alone.")
w("- Where the terminal front end's memory goes (smaps during a search that finds nothing,")
w("  and heaptrack at 500 hosts on two sources, December 2026). File pages of the program")
w("  and its shared libraries are most of it, each resident in whole 64 KiB runs around every")
w("  page touched: the program's own 2.3 MiB (the C++ runtime is linked in: the shared")
w("  libstdc++ was resident at 1.5 MiB, the part linked in costs some 0.5), libc 1.4, libm 0.4")
w("  (pugixml's fmod), ld.so 0.2. libavahi-client is loaded when the DNS-SD source starts:")
w("  with the libdbus and libsystemd it pulls in (and theirs: libgcrypt, liblzma, libzstd,")
w("  liblz4, libgpg-error, libcap) it is 1.2 MiB that a search without DNS-SD no longer")
w("  carries. Peak resident of a search that finds nothing: 4.1 MiB with NetBIOS alone, 6.1")
w("  MiB with every source. Heap at 500 hosts on NetBIOS and WS-Discovery: 3.05 MB at its")
w("  peak, the merge of the rows at the end of the search (the sources' tables of 1,000")
w("  claims at some 630 bytes each, one list of them copied once, the rows built from it;")
w("  the claims' list now goes before the rows are moved out, and each row's building as")
w("  it leaves); it was 3.39 MB before. Boost and pugixml are linked in, the linker drops")
w("  unused code, all threads share one malloc arena, and the JSON list is written row by")
w("  row.")
w("- With the log on, a receive thread writes its lines in two appends per datagram (once the")
w("  sender is logged, and before the next blocking receive) instead of one per line.")
w("")

with open(doc_path, "w") as f:
    f.write("\n".join(doc))
print(f"wrote {doc_path}")
