#!/usr/bin/python3
"""Turns the results of scripts/bench (build/bench/) into docs/performance.md."""
import json
import os
import platform
import statistics
import subprocess
import sys
from datetime import date

out_dir, doc_path = sys.argv[1], sys.argv[2]


def lines(name):
    path = os.path.join(out_dir, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(l) for l in f if l.strip()]


def med(values):
    return statistics.median(values) if values else float("nan")


def span(values, fmt="{:.0f}"):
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
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    return (f"{os.cpu_count()} cores, {cpu}; Linux {platform.release()}; "
            f"net.core.rmem_max {int(rmem):,}; commit {commit}; {date.today()}")


doc = []
w = doc.append
w("# Performance")
w("")
w("Made by `scripts/bench` (root, the simulated network); do not edit by hand.")
w(f"Machine: {machine()}.")
w("Figures are medians of the rounds with min–max in brackets; the machine is shared, so")
w("compare figures of one run with each other, not with another run's.")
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
burst = lines("burst.jsonl")
w("## Bursts: N devices answering one search at the same instant")
w("")
w("Each device has its own address (198.18.0.0/16 on one device host) and answers the")
w("broadcast request and the M-SEARCH; the simulator sends each burst with sendmmsg, so the")
w("answers queue up faster than any reader drains them. *Listed* is the registry's count when")
w("the burst is over, *heard* the addresses each method delivered, *dropped* the finder's")
w("`UdpRcvbufErrors` during the trial, *last* the time from the search to the last new device.")
w("")
who_text = {
    "root": "root",
    "nobody": "nobody + cap_net_bind_service (this machine's rmem_max)",
    "nobody-debian": "nobody, Debian's default rmem_max (212,992 asked)",
}
w("| N | who | receive buffer | listed | heard by broadcast | heard by SSDP | dropped | last (ms) |")
w("|---|---|---|---|---|---|---|---|")
for n in sorted({b["n"] for b in burst}):
    for who in ("root", "nobody", "nobody-debian"):
        rows = [b for b in burst if b["n"] == n and b["who"] == who]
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
stream = lines("stream.jsonl")
w("## Stream throughput against a bare receive loop")
w("")
w("One host floods SSDP responses (1,000 devices in turn, every datagram differs from the")
w("last, so each one is parsed and delivered to the registry) at the engine's port 1900, as")
w("fast as its socket takes them; the receiver counts what it handled over 1.8 s. *Bare* is a")
w("blocking `recv` loop on the same port and nothing else; *log on* writes the diagnostic log")
w("file (no console copy, as the terminal front end runs it). Rounds alternate the receivers.")
w("")
rates = {k: [s["result"]["per_second"] for s in stream if s["receiver"] == k]
         for k in ("bare", "off", "log")}
w("| receiver | datagrams/s | ÷ bare (median of the rounds' ratios) |")
w("|---|---|---|")


def round_ratios(kind):
    pairs = zip(rates[kind], rates["bare"])
    return [a / b for a, b in pairs if b > 0]


w(f"| bare loop | {span(rates['bare'])} | 1 |")
w(f"| engine + registry, log off | {span(rates['off'])} | {span(round_ratios('off'), '{:.2f}')} |")
w(f"| engine + registry, log on | {span(rates['log'])} | {span(round_ratios('log'), '{:.2f}')} |")
w("")

# --- latency ------------------------------------------------------------------
lat = lines("latency.jsonl")
w("## Latency from a device's answer to the callback")
w("")
w("1,000 answers a second, each carrying its send time (CLOCK_MONOTONIC, shared by the")
w("namespaces); measured at the registry's callback, or when `recv` returns in the bare loop.")
w("")
w("| receiver | median (µs) | 99th percentile (µs) |")
w("|---|---|---|")
lm = {k: [l["result"]["median_us"] for l in lat if l["receiver"] == k] for k in ("bare", "off")}
lp = {k: [l["result"]["p99_us"] for l in lat if l["receiver"] == k] for k in ("bare", "off")}
w(f"| bare loop | {span(lm['bare'], '{:.1f}')} | {span(lp['bare'], '{:.1f}')} |")
w(f"| engine + registry | {span(lm['off'], '{:.1f}')} | {span(lp['off'], '{:.1f}')} |")
ratios = [a / b for a, b in zip(lm["off"], lm["bare"]) if b > 0]
w(f"| engine ÷ bare, median | {span(ratios, '{:.2f}')} | |")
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
memory = lines("others-memory.jsonl")
w("## Other makers: 100 WS-Discovery and 100 NetBIOS hosts answering at once")
w("")
w("One simulated host (lansim) plays 100 WS-Discovery computers, each answering the probe")
w("from its own address with XAddrs and serving its metadata, and 100 NetBIOS hosts answering")
w("the node status broadcast. *Last row* is the time from the search to the last new row,")
w("*last name* to the last row having its name (a WS-Discovery row has one once its metadata")
w("is fetched, at most 8 fetches at once); *after the last answer* is the difference.")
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
for m in memory:
    w(f"Peak resident memory of `{m['program']}` with every source on and {m['rows']} rows "
      f"listed (100 vendor devices besides): {m['peak_rss_kib'] / 1024:.1f} MiB.")
w("")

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
w("- Latency: the engine's own work per answer (parse, duplicate rule, registry) is about")
w("  0.5 µs; the rest of the difference to the bare loop is waking a receive thread that")
w("  was idle between answers, with colder caches.")
w("- With the log on, a receive thread writes its lines in two appends per datagram (once the")
w("  sender is logged, and before the next blocking receive) instead of one per line.")
w("")

with open(doc_path, "w") as f:
    f.write("\n".join(doc))
print(f"wrote {doc_path}")
