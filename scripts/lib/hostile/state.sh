# The memory of boxes under a hostile LAN: hosts with huge names, a list at
# its bound plus new hosts, a file over the read bound, kill -9 while the
# list is written, and a state directory opened to everyone. Each case has a
# state directory of its own. Hosts "st*", addresses 198.51.100.180-189 and
# 203.0.113.100-249.

# state_rows FILE: "N rows (P present, A remembered)" of a --known --json list.
state_rows() {
    python3 - "$1" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))
present = sum(1 for r in rows if r["present"])
print("%d rows (%d present, %d remembered)" % (len(rows), present, len(rows) - present))
PY
}
# state_boxes DIR: the boxes in DIR's state.json ("unreadable" when it is not JSON).
state_boxes() {
    python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["boxes"]))' \
        "$1/nasfinder/state.json" 2>/dev/null || echo unreadable
}
# state_seed DIR COUNT: a state file of COUNT remembered boxes with 15-byte names.
state_seed() {
    mkdir -p "$1/nasfinder"
    python3 - "$1/nasfinder/state.json" "$2" <<'PY'
import json, sys
boxes = []
for n in range(int(sys.argv[2])):
    boxes.append({"mac": "02:42:00:00:%02x:%02x" % (n // 256, n % 256),
                  "ip": "198.18.%d.%d" % (n // 250, n % 250 + 1), "name": "remembered-%04d" % n,
                  "product": "P", "sources": ["netbios"], "page": "",
                  "first_seen": "2026-01-01T00:00:00Z", "last_seen": "2026-06-01T00:00:00Z"})
json.dump({"version": 1, "boxes": boxes}, open(sys.argv[1], "w"), indent="\t")
PY
}

saved_state_home=${XDG_STATE_HOME:-}

# 1. Three UPnP hosts whose names and models are 125,000 characters each
# (a description just under the 256 KiB fetch cap), beside a remembered box.
export XDG_STATE_HOME=$work/state1
pid=$(sim st-box A 198.51.100.180)
sleep 0.3
"$BIN/nasfinder-cli" --wait 2 >/dev/null 2>&1 || true
kill "$pid" 2>/dev/null || true
long_name=$(python3 -c 'print("N" * 125000)')
long_model=$(python3 -c 'print("M" * 125000)')
pids=()
for n in 1 2 3; do
    pids+=("$(simulate st-huge$n A 198.51.100.18$n --upnp media --name "$long_name" --model "$long_model")")
done
"$BIN/nasfinder-cli" --wait 8 --json >"$work/st1.json" 2>"$work/st1.err" || true
size=$(stat -c %s "$XDG_STATE_HOME/nasfinder/state.json")
"$BIN/nasfinder-cli" --wait 1 --known --json --sources vendor >"$work/st1k.json" 2>"$work/st1k.err" || true
kill "${pids[@]}" 2>/dev/null || true
echo "state, three hosts with 125,000-character names: listed $(grep -o '"ip"' "$work/st1.json" | wc -l)," \
     "state file $size bytes; next run --known: $(state_rows "$work/st1k.json")," \
     "set aside: $(ls "$XDG_STATE_HOME/nasfinder" | grep -c bad- || true)"

# 2. 3,800 remembered boxes, then 150 new NetBIOS hosts (each a host of its
# own, so that each has its own MAC address).
export XDG_STATE_HOME=$work/state2
state_seed "$XDG_STATE_HOME" 3800
pids=()
for n in $(seq 0 149); do
    ip=203.0.113.$((100 + n))
    lab host "$NETLAB_ID" "st-nb$n" B "$ip"
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" "st-nb$n" python3 "$LANSIM" --address "$ip" --seconds 60 \
        --netbios ok --name "NEW$n" >/dev/null 2>&1 &
    pids+=($!)
done
sleep 2
"$BIN/nasfinder-cli" --wait 6 --json --sources netbios >"$work/st2.json" 2>"$work/st2.err" || true
size=$(stat -c %s "$XDG_STATE_HOME/nasfinder/state.json")
"$BIN/nasfinder-cli" --wait 6 --known --json --sources netbios >"$work/st2k.json" 2>"$work/st2k.err" || true
echo "state, 3,800 remembered + 150 new hosts: listed $(grep -o '"ip"' "$work/st2.json" | wc -l)," \
     "state file $size bytes, $(state_boxes "$XDG_STATE_HOME") boxes; next run --known:" \
     "$(state_rows "$work/st2k.json"), problems said: $(grep -c 'remembered boxes' "$work/st2k.err" || true)"

# 3. kill -9 while the list is written: 60 runs, each killed at a random
# moment of its search (the 150 hosts still answer).
rounds=60 valid=0
for n in $(seq $rounds); do
    "$BIN/nasfinder-cli" --wait 1 --sources netbios >/dev/null 2>&1 &
    cli=$!
    sleep "$(python3 -c 'import random; print(random.uniform(0.8, 1.6))')"
    kill -9 "$cli" 2>/dev/null || true
    wait "$cli" 2>/dev/null || true
    [ "$(state_boxes "$XDG_STATE_HOME")" != unreadable ] && valid=$((valid + 1))
done
left=$(ls "$XDG_STATE_HOME/nasfinder" | grep -c 'tmp-' || true)
"$BIN/nasfinder-cli" --wait 1 --sources vendor >/dev/null 2>&1 || true
echo "state, $rounds kill -9 rounds: state file whole after $valid of $rounds," \
     "temporary files left $left, after the next run $(ls "$XDG_STATE_HOME/nasfinder" | grep -c 'tmp-' || true);" \
     "boxes $(state_boxes "$XDG_STATE_HOME")"
kill "${pids[@]}" 2>/dev/null || true

# 4. A state file over the read bound: 4,096 boxes, then 17 MiB of padding.
export XDG_STATE_HOME=$work/state4
state_seed "$XDG_STATE_HOME" 4096
python3 - "$XDG_STATE_HOME/nasfinder/state.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["boxes"].append({"mac": "02:42:ff:ff:ff:ff", "name": "x" * (17 << 20)})
json.dump(doc, open(sys.argv[1], "w"), indent="\t")
PY
size=$(stat -c %s "$XDG_STATE_HOME/nasfinder/state.json")
"$BIN/nasfinder-cli" --wait 1 --known --json --sources vendor >"$work/st4.json" 2>"$work/st4.err" || true
echo "state, a $size-byte file: --known $(state_rows "$work/st4.json"); said:" \
     "$(grep -o 'is larger than.*' "$work/st4.err" | sed 's/set aside as [^ ]*/set aside as …/' | head -1)"

# 5. A state directory opened to everyone and a first sighting in year 469.
export XDG_STATE_HOME=$work/state5
state_seed "$XDG_STATE_HOME" 2
sed -i '0,/2026-01-01T00:00:00Z/s//0469-11-01T00:00:00Z/' "$XDG_STATE_HOME/nasfinder/state.json"
chmod 0777 "$XDG_STATE_HOME/nasfinder"
pid=$(sim st-again A 198.51.100.189)
sleep 0.3
"$BIN/nasfinder-cli" --wait 2 >/dev/null 2>&1 || true
"$BIN/nasfinder-cli" --wait 2 --known --json >"$work/st5.json" 2>/dev/null || true
kill "$pid" 2>/dev/null || true
echo "state, directory 0777 and a year-469 sighting: directory now" \
     "$(stat -c %a "$XDG_STATE_HOME/nasfinder"), $(state_rows "$work/st5.json"), written as" \
     "$(grep -o '"0469[^"]*"' "$XDG_STATE_HOME/nasfinder/state.json" || echo 'nothing of 0469')"
export XDG_STATE_HOME=$saved_state_home
