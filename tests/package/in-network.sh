# Runs in the finder host of a simulated network (netlab run): the installed
# nasfinder-cli as the user nobody finds a device that answers only the
# broadcast protocol, and holds no capability while it runs.
#   in-network.sh DEVICESIM
set -euo pipefail
devicesim=$1
work=$(mktemp -d)
cli=""
cleanup() { [ -z "$cli" ] || kill "$cli" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
chmod 0755 "$work"

"$NETLAB_SCRIPT" host "$NETLAB_ID" nas A 198.51.100.10
"$NETLAB_SCRIPT" exec "$NETLAB_ID" nas "$devicesim" --answer broadcast --announce "" \
    --device "ip=198.51.100.10,vendor=Vorn,host=broadcast-only,product=VN,id=b-1" >/dev/null &

cd /
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/nasfinder-cli --watch --interval 1 \
    >"$work/out" 2>"$work/err" &
cli=$!
for _ in $(seq 100); do grep -q "appeared host=broadcast-only" "$work/out" && break; sleep 0.1; done
grep -q "appeared host=broadcast-only" "$work/out" || { cat "$work/err"; echo "not found" >&2; exit 1; }
caps=$(grep -E '^Cap(Inh|Prm|Eff|Amb):' "/proc/$cli/status")
echo "$caps"
[ "$(grep -c ':[[:space:]]*0000000000000000$' <<<"$caps")" = 4 ] || { echo "still holds a capability" >&2; exit 1; }
for task in /proc/"$cli"/task/*; do
    grep -q '^CapEff:[[:space:]]*0000000000000000$' "$task/status" ||
        { echo "thread $task keeps a capability" >&2; exit 1; }
done
# Both vendor methods run (the mDNS search may be off: no avahi here).
if grep -q "search is off, UDP port" "$work/err"; then cat "$work/err"; exit 1; fi
kill -TERM "$cli"; wait "$cli"; cli=""
