# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/shots). netlab removes the hosts and their processes when this ends.
set -euo pipefail
B=$SHOTS_BIN
out=$SHOTS_OUT
work=$(mktemp -d); chmod 755 $work
mkdir -p $work/cfg/nasfinder; printf '[search]\nmdns=false\n' > $work/cfg/nasfinder/nasfinder.conf
Xvfb -displayfd 3 -nolisten tcp -screen 0 900x600x24 3>$work/display 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s $work/display ] && break; sleep 0.05; done
export DISPLAY=:$(cat $work/display) XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/cfg QT_QPA_PLATFORM=xcb
export NASFINDER_LANG_DIR=$SHOTS_LANG
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
# 1. The empty list, in German.
LANGUAGE=de $B/nasfinder >/dev/null 2>&1 &
app=$!
sleep 13.5
import -window root $out/window-empty-de.png
kill $app; wait $app 2>/dev/null || true
# 2. Devices, a selected row's context menu, then the focus on a button.
"$NETLAB_SCRIPT" host "$NETLAB_ID" office A 198.51.100.20 198.51.100.9 198.51.100.100
"$NETLAB_SCRIPT" exec "$NETLAB_ID" office $B/devicesim \
  --device "ip=198.51.100.20,vendor=Vorn,host=vorn-office,product=VN-4100,id=1" \
  --device "ip=198.51.100.9,vendor=KESTRA,host=kestra-media,product=K2 Duo,id=2" \
  --device "ip=198.51.100.100,vendor=Talmo,host=talmo-backup,product=TS-451,id=3" >/dev/null 2>&1 &
sim=$!
sleep 0.5
rm -f $work/cfg/nasfinder/nasfinder.conf; printf '[search]\nmdns=false\n' > $work/cfg/nasfinder/nasfinder.conf
LANGUAGE=en $B/nasfinder >/dev/null 2>&1 &
app=$!
sleep 13
win=$(xdotool search --sync --name "NAS Finder" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
# the window manager puts the window at 130,78 (its menu bar takes the
# first 20 pixels): click the IP header (sort by number), then the first row
xdotool mousemove 400 172 click 1; sleep 0.3
xdotool mousemove 200 197 click 1; sleep 0.3
xdotool key shift+F10; sleep 0.7
import -window root $out/window-menu.png
xdotool key Escape; sleep 0.3
xdotool key Tab; sleep 0.5
import -window root $out/window-focus.png
kill $app; wait $app 2>/dev/null || true
# 3. The same in German: the context menu with German key names (Strg+C).
LANGUAGE=de $B/nasfinder >/dev/null 2>&1 &
app=$!
sleep 13
win=$(xdotool search --sync --name "NAS Finder" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool mousemove 400 172 click 1; sleep 0.3
xdotool mousemove 200 197 click 1; sleep 0.3
xdotool key shift+F10; sleep 0.7
import -window root $out/window-menu-de.png
xdotool key Escape; sleep 0.3
kill $app; wait $app 2>/dev/null || true
# 4. A dark desktop palette (the Adwaita-Dark style's), followed by the window.
QT_STYLE_OVERRIDE=Adwaita-Dark LANGUAGE=en $B/nasfinder >/dev/null 2>&1 &
app=$!
sleep 13
win=$(xdotool search --sync --name "NAS Finder" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
# (this style's menu bar and header are taller: the first row is lower)
xdotool mousemove 200 211 click 1; sleep 0.5
import -window root $out/window-dark.png
kill $app; wait $app 2>/dev/null || true
# 5. A box seen before that does not answer now: dimmed below the others with
#    when it was last seen, and its menu (Wake, Forget). The terminal program
#    sees it first; both keep the memory in the network's XDG_STATE_HOME.
"$NETLAB_SCRIPT" host "$NETLAB_ID" attic A 198.51.100.30
"$NETLAB_SCRIPT" exec "$NETLAB_ID" attic $B/devicesim \
  --device "ip=198.51.100.30,vendor=Vorn,host=vorn-attic,product=VN-2100,id=4" >/dev/null 2>&1 &
attic=$!
sleep 0.5
$B/nasfinder-cli --wait 2 >/dev/null 2>&1 || true
kill $attic; wait $attic 2>/dev/null || true
rm -f $work/cfg/nasfinder/nasfinder.conf; printf '[search]\nmdns=false\n' > $work/cfg/nasfinder/nasfinder.conf
LANGUAGE=en $B/nasfinder >/dev/null 2>&1 &
app=$!
sleep 13
win=$(xdotool search --sync --name "NAS Finder" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
# the fourth row, 30 pixels apart: the remembered box, below the three found
xdotool mousemove 200 287 click 1; sleep 0.3
xdotool key shift+F10; sleep 0.7
import -window root $out/window-remembered.png
kill $app; wait $app 2>/dev/null || true
# 6. A Samba box with two guest shares (and SMB1 still on), found by NetBIOS.
"$NETLAB_SCRIPT" host "$NETLAB_ID" nas A 198.51.100.40
mkdir -p $work/smb/sock $work/smb/photos $work/smb/backups
chmod -R 755 $work/smb
cat > $work/smb/smb.conf <<CONF
[global]
netbios name = FAMILYNAS
workgroup = HOME
interfaces = eth0
bind interfaces only = yes
lock directory = $work/smb
state directory = $work/smb
cache directory = $work/smb
pid directory = $work/smb
private dir = $work/smb
ncalrpc dir = $work/smb/rpc
log file = $work/smb/log
nmbd:socket dir = $work/smb/sock
guest account = nobody
map to guest = bad user
restrict anonymous = 0
server min protocol = NT1
[Photos]
path = $work/smb/photos
guest ok = yes
comment = Family photos
[Backups]
path = $work/smb/backups
guest ok = yes
comment = Nightly backups
CONF
# (each in a process group of its own: smbd ends its whole group when it
# stops; netlab ends both with the host)
for daemon in nmbd smbd; do
  "$NETLAB_SCRIPT" exec "$NETLAB_ID" nas /usr/sbin/$daemon -F \
    --configfile=$work/smb/smb.conf >/dev/null 2>&1 &
done
sleep 2
# 7. The remembered box that did not answer among the others (the first row
#    selected): dimmed and in italics. Then F10, which opens the menu bar's
#    Device menu, and the Samba box's Details from it by its access keys
#    (Alt+D, D).
start_window() {  # LANGUAGE [QT_STYLE_OVERRIDE FIRST-ROW-Y]
  rm -f $work/cfg/nasfinder/nasfinder.conf; printf '[search]\nmdns=false\n' > $work/cfg/nasfinder/nasfinder.conf
  if [ -n "${2:-}" ]; then
    QT_STYLE_OVERRIDE=$2 LANGUAGE=$1 $B/nasfinder >/dev/null 2>&1 &
  else
    LANGUAGE=$1 $B/nasfinder >/dev/null 2>&1 &
  fi
  app=$!
  sleep 13
  win=$(xdotool search --sync --name "NAS Finder" | head -1)
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool mousemove 200 "${3:-197}" click 1; sleep 0.3
  xdotool mousemove 860 560; sleep 0.3  # no tooltip over the rows
}
start_window en
import -window root $out/window-absent.png
xdotool key F10; sleep 0.7
import -window root $out/window-menubar.png
xdotool key Escape Escape; sleep 0.3  # the menu, then the menu bar
# the Samba box: the fourth row, after the three vendors' devices
xdotool key Down Down Down; sleep 0.3
xdotool key alt+d; sleep 0.5
xdotool key d; sleep 3
import -window root $out/window-details.png
kill $app; wait $app 2>/dev/null || true
# 8. The same list in German, and on a dark desktop.
start_window de
import -window root $out/window-absent-de.png
kill $app; wait $app 2>/dev/null || true
start_window en Adwaita-Dark 211
import -window root $out/window-absent-dark.png
kill $app $sim $wm $xvfb 2>/dev/null || true
rm -rf $work
