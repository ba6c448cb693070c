# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/demo): adds the device hosts, starts the simulated devices, then
# the front end. netlab removes hosts and processes when this ends.
set -euo pipefail

lab() { "$NETLAB_SCRIPT" "$@"; }
sim() {  # sim HOST LAN DEVICE...
    local host=$1 lan=$2; shift 2
    local ips=() args=() device
    for device in "$@"; do
        ips+=("$(sed 's/^ip=\([^,]*\).*/\1/' <<<"$device")")
        args+=(--device "$device")
    done
    lab host "$NETLAB_ID" "$host" "$lan" "${ips[@]}"
    lab exec "$NETLAB_ID" "$host" "$DEMO_BIN/devicesim" "${args[@]}" >/dev/null &
}

sim office A \
    "ip=198.51.100.20,vendor=Vorn,host=vorn-office,product=VN-4100,id=4f1a-0001" \
    "ip=198.51.100.21,vendor=KESTRA,host=kestra-media,product=K2 Duo,id=77c0-0002" \
    "ip=198.51.100.30,vendor=ACME,host=acme-printer,product=LaserBox 9,id=aa00-0003"
sim home B \
    "ip=203.0.113.20,vendor=Talmo,host=talmo-backup,product=TS-451,id=9e10-0004" \
    "ip=203.0.113.21,vendor=ZORVE,host=zorve-photos,product=Z-Cloud 2,id=5b2d-0005" \
    "ip=203.0.113.22,vendor=quamber,host=quamber-home,product=Q-220,id=c3f4-0006" \
    "ip=203.0.113.40,vendor=Netgem,host=router,product=Gateway,id=0001-0007"
# A box of another maker that announces its shares with DNS-SD: avahi in
# its host and in the finder, each daemon of their own.
if command -v avahi-daemon >/dev/null; then
    lab host "$NETLAB_ID" den A 198.51.100.50
    den_bus=$(lab avahi "$NETLAB_ID" den eth0)
    for service in "_smb._tcp 445" "_afpovertcp._tcp 548"; do
        # shellcheck disable=SC2086
        DBUS_SYSTEM_BUS_ADDRESS=$den_bus lab exec "$NETLAB_ID" den \
            avahi-publish -s "Family Storage" $service model=HomeBox-2 >/dev/null 2>&1 &
    done
    DBUS_SYSTEM_BUS_ADDRESS=$(lab avahi "$NETLAB_ID" finder lanA,lanB)
    export DBUS_SYSTEM_BUS_ADDRESS
fi
sleep 1.5

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
case "$DEMO_MODE" in
    cli) exec "$DEMO_BIN/nasfinder-cli" "$@" ;;
    window) exec "$DEMO_BIN/nasfinder" ;;
    screenshot)
        display=":$((200 + $$ % 300))"
        Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
        DISPLAY=$display LANGUAGE=${LANGUAGE:-en} "$DEMO_BIN/nasfinder" 2>/dev/null &
        app=$!
        sleep 13  # the search phase is over: buttons enabled
        import -display "$display" -window root -crop 640x420+0+0 "$DEMO_SHOT"
        kill -TERM "$app"; wait "$app" || true
        kill -TERM "$xvfb"; wait "$xvfb" 2>/dev/null || true
        echo "screenshot: $DEMO_SHOT" ;;
esac
