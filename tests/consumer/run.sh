#!/usr/bin/env bash
# Runs inside the finder host of a simulated network (netlab-run): installs
# the build into a temporary prefix, builds the consumer project against it
# with find_package, and lets it find a simulated device.
#   run.sh BUILD_DIR SOURCE_DIR DEVICESIM
set -euo pipefail
build=$1 src=$2 devicesim=$3
source "$src/tests/support/tools.sh"
require_tool cmake ninja || exit $?
work=$(mktemp -d)
sim=""
cleanup() { [ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/tests/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null

"$NETLAB_SCRIPT" host "$NETLAB_ID" nas A 198.51.100.10
"$NETLAB_SCRIPT" exec "$NETLAB_ID" nas "$devicesim" \
    --device "ip=198.51.100.10,vendor=Kestra,host=consumer-nas,product=K2,id=c-1" >"$work/sim" &
sim=$!
out=$("$work/build/consumer" 20)
echo "$out"
[ "$out" = "found consumer-nas 198.51.100.10 KESTRA" ]
