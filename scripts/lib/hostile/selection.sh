# The window's selection under a flood: a remembered box that does not
# answer is selected with the keyboard (on a private Xvfb), then 20,000
# NOTIFYs, each from its own spoofed source in 198.18.0.0/15, list boxes
# above it (up to the list's bound), and a real device is switched on (its
# announcement finds the list full); then F5. The selection must stay on the
# remembered box throughout (none while the table is empty after F5), and
# the real device must be listed once it answers F5's search. Host
# "selspoof" on LAN A, "selreal" at 203.0.113.51.

sel_display=$((100 + $$ % 300))
while [ -e "/tmp/.X11-unix/X$sel_display" ] || [ -e "/tmp/.X$sel_display-lock" ]; do
    sel_display=$((sel_display + 1))
done
mkdir -p "$work/selstate/nasfinder" "$work/selcfg/nasfinder" "$work/selrt"
chmod 700 "$work/selrt"
cat >"$work/selstate/nasfinder/state.json" <<'JSON'
{"version":1,"boxes":[{"mac":"02:00:00:00:00:77","ip":"198.51.100.77","name":"sleepy",
"product":"NAS-9","sources":["vendor"],"page":"","first_seen":"2026-01-01T00:00:00Z",
"last_seen":"2026-01-02T00:00:00Z"}]}
JSON
Xvfb ":$sel_display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
sel_xvfb=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$sel_display" ] && break; sleep 0.1; done
DISPLAY=":$sel_display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/selrt" \
    XDG_STATE_HOME="$work/selstate" XDG_CONFIG_HOME="$work/selcfg" LANGUAGE=en \
    QT_LOGGING_RULES="nasfinder.window.info=true" "$BIN/nasfinder" 2>"$work/sel.log" &
sel_window=$!
for _ in $(seq 200); do grep -qs "search phase over" "$work/sel.log" && break; sleep 0.1; done
sel_id=$(DISPLAY=":$sel_display" xdotool search --sync --onlyvisible --name "NAS Finder" | head -1)
DISPLAY=":$sel_display" xdotool windowfocus --sync "$sel_id" key ctrl+End
for _ in $(seq 50); do grep -qs "selected: sleepy" "$work/sel.log" && break; sleep 0.1; done
sel_before=$(grep -c "^nasfinder.window: device row:" "$work/sel.log" || true)
sel_cpu0=$(awk '{print $14 + $15}' "/proc/$sel_window/stat")

lab host "$NETLAB_ID" selspoof A 198.51.100.67
cat >"$work/selspoof.py" <<'PY'
import socket, struct, sys
count = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
group = socket.inet_aton("239.143.255.250")
for n in range(count):
    src = struct.pack("!I", (198 << 24 | 18 << 16) + 1 + n)  # 198.18.0.1 onwards, /15
    body = (b"NOTIFY * HTTP/1.1\r\nLOCATION: http://198.51.100.10:5000/d.xml\r\n"
            b"NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            b"SERVER: YORA/2.0, UPnP/1.0, VORN/fake%d/FAKE/fw\r\n"
            b"USN: uuid:fake%d::upnp:rootdevice\r\n\r\n" % (n, n))
    udp = struct.pack("!HHHH", 1900, 1900, 8 + len(body), 0) + body
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 1, 17, 0, src, group)
    s.sendto(ip + udp, ("239.143.255.250", 0))
PY
"$NETLAB_SCRIPT" exec "$NETLAB_ID" selspoof python3 "$work/selspoof.py" 20000
sleep 5
sel_real=$(sim selreal B 203.0.113.51)
sleep 2
sel_rows=$(($(grep -c "^nasfinder.window: device row:" "$work/sel.log" || true) - sel_before))
DISPLAY=":$sel_display" xdotool windowfocus --sync "$sel_id" key F5
for _ in $(seq 100); do grep -qs "device row: selreal" "$work/sel.log" && break; sleep 0.1; done
sleep 1
sel_cpu=$(awk -v t0="$sel_cpu0" -v hz="$(getconf CLK_TCK)" '{printf "%.1f", ($14 + $15 - t0) / hz}' \
    "/proc/$sel_window/stat")
sel_peak=$(awk '/^VmHWM/ {print $2}' "/proc/$sel_window/status")
kill -TERM "$sel_window"; wait "$sel_window" || true
kill "$sel_real" 2>/dev/null || true
kill -TERM "$sel_xvfb"; wait "$sel_xvfb" 2>/dev/null || true
sel_said=$(grep "^nasfinder.window: selected:" "$work/sel.log" | sed 's/^nasfinder.window: //' |
    uniq | paste -sd '|' -)
echo "window selection under a flood (20,000 spoofed sources): $sel_rows rows listed above it;" \
     "after F5 the real device $(grep -qs 'device row: selreal' "$work/sel.log" && echo listed ||
     echo MISSING); selections said: $sel_said; window CPU ${sel_cpu} s, peak RSS $sel_peak KiB"
