# Shared by scripts/run, scripts/test and scripts/demo: install what is
# missing (Debian 12 packages only) and build with a CMake preset.
#
# Sourced by scripts that run under `set -euo pipefail`, on a machine that
# may have nothing installed yet (not even procps): nothing here may end the
# script through an expected non-zero status.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

PACKAGES=(
    cmake ninja-build ccache g++ clang clang-format libclang-rt-14-dev pkg-config
    libboost-system-dev libboost-thread-dev libboost-date-time-dev libboost-program-options-dev
    libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libpugixml-dev
    qt6-base-dev qt6-translations-l10n
    iproute2 util-linux libcap2-bin dpkg-dev fakeroot
    desktop-file-utils appstream man-db groff-base lintian
    xvfb xauth x11-utils imagemagick fonts-dejavu-core
    libavahi-client-dev avahi-daemon avahi-utils dbus procps python3 python3-jsonschema
    libsmbclient-dev libseccomp-dev
)

# What building the Debian package needs (scripts/package): the compiler, the
# libraries' development files, and cpack's helpers (file and dpkg-shlibdeps
# find the libraries the programs link). No test, lint, sanitizer or
# screenshot tool, no daemon.
PACKAGING_PACKAGES=(
    cmake ninja-build g++ pkg-config file dpkg-dev
    libboost-system-dev libboost-thread-dev libboost-date-time-dev libboost-program-options-dev
    nlohmann-json3-dev libpugixml-dev qt6-base-dev libavahi-client-dev
    libsmbclient-dev libseccomp-dev
)

# The packages that bring the programs the tests run (scripts/lib/test-tools),
# one per line, each once.
test_tool_packages() {
    local tool package seen=" "
    while read -r tool package _; do
        case "$tool" in "" | "#"*) continue ;; esac
        case "$seen" in *" $package "*) continue ;; esac
        seen="$seen$package "
        echo "$package"
    done <"$ROOT/scripts/lib/test-tools"
}

# Installs what is missing of PACKAGES and of every package the tests need
# (scripts/lib/test-tools), as ensure_packages does. Among those are the
# third-party peers of the end-to-end tests, each run in a private
# namespace: wsdd (WS-Discovery), nmbd and smbd (samba) and minidlna (UPnP).
# Installed here, they must not make this machine a file or media server at
# its next boot: their services are disabled (their install never starts
# them).
ensure_test_packages() {
    local new_peers package
    new_peers=$(PACKAGES=(wsdd samba minidlna); missing_packages)
    while read -r package; do PACKAGES+=("$package"); done < <(test_tool_packages)
    ensure_packages || return 1
    if [ -n "$new_peers" ] && command -v systemctl >/dev/null; then
        systemctl --root=/ disable wsdd.service smbd.service nmbd.service samba-ad-dc.service \
            minidlna.service >/dev/null 2>&1 || true
    fi
}

# Where Debian's invoke-rc.d looks for the policy that denies service starts.
# Tests point it elsewhere.
NASFINDER_POLICY_RC_D=${NASFINDER_POLICY_RC_D:-/usr/sbin/policy-rc.d}

say() { printf '==> %s\n' "$*" >&2; }

# The pids of running avahi and dbus daemons, one per line, from /proc (pgrep
# may not be installed yet). Prints nothing when none runs.
daemon_pids() {
    local comm pid
    for comm in /proc/[0-9]*/comm; do
        pid=${comm#/proc/}
        pid=${pid%/comm}
        case "$(cat "$comm" 2>/dev/null || true)" in
            avahi-daemon | dbus-daemon) echo "$pid" ;;
        esac
    done
}

# The packages of PACKAGES that dpkg does not report installed.
missing_packages() {
    local p
    for p in "${PACKAGES[@]}"; do
        case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" in
            *"install ok installed"*) ;;
            *) echo "$p" ;;
        esac
    done
}

# Installs what is missing. Returns 0 when nothing is missing or apt
# installed it all; otherwise prints apt's own error and the package list and
# returns 1. Runs in a subshell so that its trap removes our policy-rc.d on
# every way out (apt failing, an interrupt, a failing command).
ensure_packages() (
    set -euo pipefail
    mapfile -t missing < <(missing_packages)
    [ ${#missing[@]} -eq 0 ] && exit 0
    say "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    policy=$NASFINDER_POLICY_RC_D
    ours=false
    log=$(mktemp)
    cleanup() {
        if $ours; then $sudo rm -f "$policy"; fi
        rm -f "$log"
    }
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # avahi-daemon and dbus must never start in this machine's own network
    # (the tests run their own, in private namespaces): a policy-rc.d denies
    # every service start while the packages install.
    if [ ! -e "$policy" ]; then
        ours=true
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
    fi
    before=" $(daemon_pids | tr '\n' ' ') "
    if ! $sudo apt-get update -qq >"$log" 2>&1 ||
        ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >>"$log" 2>&1; then
        tail -n 20 "$log" >&2
        say "could not install: ${missing[*]}"
        say "install them by hand (apt-get install ${missing[*]}), then run this again"
        exit 1
    fi
    # And should one have started all the same, stop it by its pid.
    for pid in $(daemon_pids); do
        case "$before" in
            *" $pid "*) ;;
            *) say "stopping $pid, started by the install"; $sudo kill "$pid" || true ;;
        esac
    done
    exit 0
)

# build PRESET: configure and build one CMake preset.
build() {
    local preset=$1
    say "configuring ($preset)"
    cmake --preset "$preset" >/dev/null
    say "building ($preset)"
    cmake --build --preset "$preset"
}
