#!/usr/bin/env bash
# The Debian packages as a user meets them: built, checked, installed on this
# machine, the program run by an ordinary user in a simulated network, then
# purged. nasfinder holds the programs, nasfinder-dev the development files.
# It changes the machine, so it runs under CI (CI=true) or when asked for
# (NASFINDER_PACKAGE_TEST=1); it removes the package on every exit path.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${CI:-}" != true ] && [ "${NASFINDER_PACKAGE_TEST:-}" != 1 ]; then
    echo "package test: skipped (set NASFINDER_PACKAGE_TEST=1; it installs a package)" >&2
    exit 0
fi
[ "$(id -u)" = 0 ] || { echo "package test: needs root" >&2; exit 1; }
if dpkg-query -W -f='${Status}' nasfinder 2>/dev/null | grep -q "install ok installed"; then
    echo "package test: nasfinder is installed on this machine already; not touching it" >&2
    exit 1
fi
fail() { echo "package test: FAIL: $*" >&2; exit 1; }
source "$root/tests/support/tools.sh"
# in-network.sh runs setpriv and Xvfb.
require_tool dpkg-deb dpkg lintian getcap setpriv Xvfb || fail "the tools above"
work=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then dpkg --purge nasfinder-dev nasfinder >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/package" >"$work/debs" 2>"$work/build.log" || { tail -30 "$work/build.log"; fail "build"; }
deb=$(sed -n 1p "$work/debs")
dev=$(sed -n 2p "$work/debs")
[ "$(dpkg-deb -f "$dev" Package)" = nasfinder-dev ] || fail "the development package's name"
[ "$(dpkg-deb -f "$dev" Depends | cut -d, -f1)" = "nasfinder (= 1.0.0)" ] ||
    fail "nasfinder-dev must need exactly this version of nasfinder: $(dpkg-deb -f "$dev" Depends)"
dpkg-deb -c "$dev" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/devfiles"
for f in /usr/include/searchlib/DeviceSearchInterface.h /usr/share/doc/nasfinder-dev/copyright \
    /usr/lib/x86_64-linux-gnu/cmake/SearchDeviceLib/SearchDeviceLibConfig.cmake; do
    grep -qx "$f" "$work/devfiles" || fail "nasfinder-dev lacks $f"
done

# Control fields and contents.
[ "$(dpkg-deb -f "$deb" Package)" = nasfinder ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail "version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libavahi-client3 libsmbclient libseccomp2 libc6 libstdc++6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# Boost and pugixml are linked into the programs.
! grep -qE "libboost|libpugixml" <<<"$depends" || fail "Depends names a library linked in: $depends"
grep -q libcap2-bin <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends libcap2-bin"
grep -q avahi-daemon <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends avahi-daemon"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
for f in /usr/bin/nasfinder /usr/bin/nasfinder-cli /usr/bin/nasfinder-shares /usr/share/doc/nasfinder/copyright \
    /usr/share/applications/org.nasfinder.NasFinder.desktop /usr/share/man/man1/nasfinder.1.gz; do
    grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
if grep -E 'devicesim|test_|benchmark|fuzz' "$work/files"; then fail "test files in the package"; fi
if grep -E '^/usr/include|\.a$|/cmake/' "$work/files"; then fail "development files in nasfinder"; fi
for description in "$(dpkg-deb -f "$deb" Description)" "$(cat "$root/data/org.nasfinder.NasFinder.metainfo.xml")" \
    "$(cat "$root/data/man/nasfinder.1")" "$(cat "$root/data/man/nasfinder-cli.1")"; do
    for method in broadcast SSDP DNS-SD; do
        grep -q "$method" <<<"$description" || fail "a description leaves out $method"
    done
done
for d in "$deb" "$dev"; do
    lintian --fail-on error,warning "$d" >"$work/lintian" 2>&1 || { cat "$work/lintian"; fail "lintian on $d"; }
done

# Install: both programs get the capability.
installed=true
dpkg -i "$deb" "$dev" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
for p in /usr/bin/nasfinder /usr/bin/nasfinder-cli; do
    getcap "$p" | grep -q cap_net_bind_service || fail "$p has no cap_net_bind_service"
done
[ -z "$(getcap /usr/bin/nasfinder-shares)" ] || fail "the shares helper has a capability"
# Without setcap the maintainer script still succeeds and says what to do.
PATH=/usr/bin:/bin /var/lib/dpkg/info/nasfinder.postinst configure 2>"$work/nosetcap" ||
    fail "postinst fails without setcap"
grep -q "sudo setcap cap_net_bind_service=+ep /usr/bin/nasfinder-cli" "$work/nosetcap" ||
    fail "postinst without setcap gives no remedy: $(cat "$work/nosetcap")"

# An ordinary user searches with both methods and holds no capability.
"$root/tests/netlab/netlab" run -- bash "$root/tests/package/in-network.sh" "$root/build-package/bin/devicesim" ||
    fail "the installed program as an ordinary user"

# Purge: nothing of the package stays.
dpkg --purge nasfinder-dev nasfinder >/dev/null
installed=false
left=$(cat "$work/files" "$work/devfiles" | while read -r f; do [ ! -e "$f" ] || echo "$f"; done)
[ -z "$left" ] || fail "left after purge: $left"
echo "package test: $(basename "$deb") ($(stat -c %s "$deb") bytes, $(wc -l <"$work/files") files)" \
     "and $(basename "$dev") ($(stat -c %s "$dev") bytes, $(wc -l <"$work/devfiles") files)" \
     "install, grant the capability, search as nobody with both methods, purge cleanly"
