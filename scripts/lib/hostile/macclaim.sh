# A MAC claim from another LAN: a box on LAN A is remembered, goes to sleep,
# and a host on LAN B answers NetBIOS claiming the box's MAC address. Hosts
# "mc*", addresses 198.51.100.190 and 203.0.113.90.
saved_state_home=${XDG_STATE_HOME:-}
export XDG_STATE_HOME=$work/macclaim
pid=$(sim mc-box A 198.51.100.190)
sleep 0.3
"$BIN/nasfinder-cli" --wait 2 --json >"$work/mc1.json" 2>/dev/null || true
kill "$pid" 2>/dev/null || true
mac=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["mac"])' "$work/mc1.json")
claimer=$(simulate mc-claimer B 203.0.113.90 --netbios ok --name MC-CLAIMER --netbios-mac "$mac")
"$BIN/nasfinder-cli" --wait 3 --json --sources netbios >"$work/mc2.json" 2>/dev/null || true
"$BIN/nasfinder-cli" --wait 2 --known --json --sources netbios >"$work/mc3.json" 2>/dev/null || true
entry=$(python3 - "$work/mc3.json" "$mac" <<'PY'
import json, sys
rows = [r for r in json.load(open(sys.argv[1])) if r["mac"] == sys.argv[2]]
print(", ".join("%s at %s (%s)" % (r["host"], r["ip"], "present" if r["present"] else "absent")
                for r in rows) or "MISSING")
PY
)
wakes=""
for key in mc-box "$mac" 198.51.100.190; do
    wakes+="$key: $("$BIN/nasfinder-cli" --wake "$key" 2>&1 | grep -o 'on lan[A-Z]\|never seen' | head -1); "
done
kill "$claimer" 2>/dev/null || true
echo "MAC claim from LAN B: the claimer's row has MAC" \
     "$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[0]["mac"] if r else "none")' "$work/mc2.json")" \
     "(the box's: $mac); the box's entry: $entry; wake by $wakes"
export XDG_STATE_HOME=$saved_state_home
