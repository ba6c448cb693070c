# DNS-SD asked directly (no avahi daemon in the finder's reach): a real box
# (an avahi-daemon of its own) beside a forger that sees each of our
# questions on the group and answers it in the box's name, from a raw socket
# with the box's address as its source and the id and questions it saw: the
# box's goodbye, then also an instance "EVIL TAKEOVER" of its own. Then the
# box really goes. Sourced by scripts/lib/hostile-trials.sh, whose helpers it
# uses; addresses 198.51.100.140-159, hosts md*.
# shellcheck source=/dev/null
source "$ROOT_DIR/tests/support/tools.sh"
require_tool avahi-daemon avahi-publish dbus-daemon python3 || {
    echo "mdns: skipped (the tools above are missing)"
    return 0
}

md_box=198.51.100.140
# The finder reaches no avahi daemon (as netlab's own bus address, said
# again): the querier asks, and each search says so on stderr.
md_bus=unix:path=/nonexistent/md-bus
md_cli() { DBUS_SYSTEM_BUS_ADDRESS=$md_bus "$BIN/nasfinder-cli" "$@"; }
md_direct() { grep -c 'DNS-SD is asked directly' "$1" || true; }
# md_oneshot TAG RUNS: RUNS one-shot searches (JSON in $work/TAG.N); prints
# "L N D E": runs that listed the box with its name, runs that listed it at
# all, runs in which DNS-SD was asked directly, runs that showed EVIL anywhere.
md_oneshot() {
    local tag=$1 runs=$2 n named=0 listed=0 direct=0 evil=0
    for n in $(seq "$runs"); do
        md_cli --json >"$work/$tag.$n" 2>"$work/$tag.$n.err" || true
        case "$(listed "$work/$tag.$n" "$md_box")" in
            "$md_box=Office NAS;"*) named=$((named + 1)); listed=$((listed + 1)) ;;
            "$md_box=MISSING;"*) ;;
            *) listed=$((listed + 1)) ;;
        esac
        [ "$(md_direct "$work/$tag.$n.err")" -gt 0 ] && direct=$((direct + 1))
        grep -q EVIL "$work/$tag.$n" && evil=$((evil + 1))
    done
    echo "$named $listed $direct $evil"
}
# md_forger NAME IP ARGS...: the forger in a host of its own; prints its pid.
md_forger() {
    local host=$1 ip=$2; shift 2
    simulate "$host" A "$ip" --seconds 300 --mdns forger --spoof-from "$md_box" --delay 0.1 "$@"
}
md_queries() { grep -c "^$2\$" "$work/$1.out" || true; }

# md_publish: the box's avahi-daemon (again) and its avahi-publish; sets md_publisher.
md_publish() {
    local bus
    bus=$(lab avahi "$NETLAB_ID" mdbox eth0)
    DBUS_SYSTEM_BUS_ADDRESS=$bus "$NETLAB_SCRIPT" exec "$NETLAB_ID" mdbox sh -c \
        'exec avahi-publish -s "Office NAS" _smb._tcp 445 2>&1' >"$work/mdpub.out" &
    md_publisher=$!
    for _ in $(seq 100); do grep -q Established "$work/mdpub.out" && break; sleep 0.1; done
}
# md_watch LISTENER: --watch (a direct search every 4 s) into $work/mdwatch;
# sets md_watcher, and md_first: the queries LISTENER had heard before it.
md_watch() {
    # A simple command, so that $! is the program's own pid.
    DBUS_SYSTEM_BUS_ADDRESS=$md_bus "$BIN/nasfinder-cli" --watch --json --interval 1 \
        >"$work/mdwatch" 2>"$work/mdwatch.err" &
    md_watcher=$!
    md_first=$(md_queries "$1" search)
}
# md_begun LISTENER: how many of the watch's searches have begun (each
# sends three copies, all heard by LISTENER).
md_begun() { echo $(( ($(md_queries "$1" search) - md_first + 2) / 3 )); }
# md_gone LISTENER WHAT: stops the box's avahi-daemon and says after how
# long, and at which of the watch's searches, --watch reported it gone, and
# what it reported of the address in the 10 s after that.
md_gone() {
    local listener=$1 what=$2 stopped start gone="" after later
    kill -TERM "$(cat "/tmp/netlab-$NETLAB_ID-mdbox/avahi.pid")"
    kill "$md_publisher" 2>/dev/null || true
    stopped=$(md_begun "$listener")
    start=$(date +%s.%N)
    for _ in $(seq 400); do
        grep -q '"disappeared"' "$work/mdwatch" && { gone=$(date +%s.%N); break; }
        sleep 0.1
    done
    after=$(( $(md_begun "$listener") - stopped ))
    [ -n "$gone" ] && sleep 10
    kill -TERM "$md_watcher"; wait "$md_watcher" || true
    if [ -z "$gone" ]; then
        echo "mdns box really gone ($what): NOT reported gone within 40 s"
        return
    fi
    later=$(python3 - "$work/mdwatch" <<'PY'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
at = next(i for i, e in enumerate(events) if e["event"] == "disappeared")
print(", ".join("%s %s" % (e["event"], e["host"]) for e in events[at + 1:]) or "nothing")
PY
)
    echo "mdns box really gone ($what): reported gone" \
         "$(awk "BEGIN{printf \"%.1f\", $gone - $start}") s after its daemon stopped, when $after direct search(es) had begun since; in the 10 s after:" \
         "$later"
}

# The box: an avahi-daemon of its own publishing "Office NAS" (SMB).
lab host "$NETLAB_ID" mdbox A "$md_box"
md_publish

# 1. The forged goodbye alone, five one-shot searches.
forger=$(md_forger mdfg1 198.51.100.141 --goodbye "Office NAS")
read -r named listed direct evil <<<"$(md_oneshot mdgoodbye 5)"
kill "$forger" 2>/dev/null || true
echo "mdns forged goodbye (one-shot, 5 searches): the box listed in $listed, with its name in" \
     "$named; DNS-SD asked directly in $direct; $(md_queries mdfg1 search) search and" \
     "$(md_queries mdfg1 follow-up) follow-up queries forged at"

# 2. The goodbye and a forged instance, five one-shot searches.
forger=$(md_forger mdfg2 198.51.100.142 --goodbye "Office NAS" --instance "EVIL TAKEOVER")
read -r named listed direct evil <<<"$(md_oneshot mdtakeover 5)"
echo "mdns forged goodbye + instance 'EVIL TAKEOVER' (one-shot, 5 searches): the box listed in" \
     "$listed, with its name in $named; EVIL shown in $evil; DNS-SD asked directly in $direct;" \
     "last: $(listed "$work/mdtakeover.5" "$md_box")"

# 3. The same forger during --watch for 20 s.
md_watch mdfg2
sleep 20
echo "mdns forged goodbye + instance in --watch (20 s, $(md_begun mdfg2) direct searches, each" \
     "forged at): $(grep -c '"disappeared"' "$work/mdwatch" || true) disappeared," \
     "$(grep -c EVIL "$work/mdwatch" || true) lines with EVIL," \
     "$(grep -c '"Office NAS"' "$work/mdwatch" || true) line(s) naming Office NAS;" \
     "DNS-SD asked directly: $([ "$(md_direct "$work/mdwatch.err")" -gt 0 ] && echo yes || echo NO)"

# 4. The box really goes while the forger answers on in its name: the
# forged goodbye is believed once the box no longer answers.
md_gone mdfg2 "the forger answering on"
kill "$forger" 2>/dev/null || true

# 5. The box comes back and really goes again, with no forger: it goes by
# missed searches (a host that forges nothing counts the queries).
sniffer=$(md_forger mdsn 198.51.100.143)
md_publish
md_watch mdsn
for _ in $(seq 100); do grep -q '"appeared"' "$work/mdwatch" && break; sleep 0.1; done
sleep 6
md_gone mdsn "no forger"
kill "$sniffer" 2>/dev/null || true
