# Shared by scripts/run, scripts/test and scripts/demo: install what is
# missing (Debian 12 packages only) and build with a CMake preset.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

PACKAGES=(
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    libboost-system-dev libboost-thread-dev libboost-date-time-dev libboost-program-options-dev
    libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
    qt6-base-dev
    iproute2 util-linux libcap2-bin dpkg-dev fakeroot
    desktop-file-utils appstream man-db groff-base lintian
    xvfb xauth x11-utils imagemagick fonts-dejavu-core
    libavahi-client-dev avahi-daemon avahi-utils dbus procps
)

say() { printf '==> %s\n' "$*" >&2; }

ensure_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    # avahi-daemon and dbus must never start in this machine's own network
    # (the tests run their own, in private namespaces): a policy-rc.d denies
    # every service start while the packages install.
    local policy=/usr/sbin/policy-rc.d ours=false before
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
        ours=true
    fi
    before=" $(pgrep -x 'avahi-daemon|dbus-daemon' 2>/dev/null | tr '\n' ' ') "
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    if $ours; then $sudo rm -f "$policy"; fi
    # And should one have started all the same, stop it by its pid.
    local pid
    for pid in $(pgrep -x 'avahi-daemon|dbus-daemon' 2>/dev/null || true); do
        case "$before" in *" $pid "*) ;; *) say "stopping $pid, started by the install"; $sudo kill "$pid" || true ;; esac
    done
}

# build PRESET [extra cmake args...]
build() {
    local preset=$1; shift
    say "configuring ($preset)"
    cmake --preset "$preset" "$@" >/dev/null
    say "building ($preset)"
    cmake --build --preset "$preset"
}
