#!/usr/bin/env bash
# The install branch of scripts/lib/setup.sh, as a fresh machine runs it,
# with stand-ins for dpkg-query and apt-get so that it runs on every machine:
# one package reported missing, no procps on the PATH, apt succeeding,
# starting a daemon behind our back, or failing. Each row checks the status,
# what apt was asked, the messages, that our policy-rc.d is gone (and one
# that was there before is kept) and that no daemon is left running. Then
# the tests' tools (scripts/lib/test-tools): a fresh machine is given every
# one, and every tool the tests ask for or start is on that list.
#   setup-test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$row]: $*" >&2; failures=$((failures + 1)); }

# A PATH with the few tools the install branch may use, the stand-ins, and
# no pgrep: procps is one of the packages a fresh machine lacks.
bin=$work/bin
mkdir -p "$bin"
for tool in cat tr mktemp rm tee chmod id tail dirname sleep grep sed awk; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done
# A process whose name is avahi-daemon, for the apt-get that starts one.
cp "$(command -v sleep)" "$work/avahi-daemon"

cat >"$bin/dpkg-query" <<'STUB'
#!/bin/sh
# Everything is installed but $STUB_MISSING ("all": nothing is).
for last; do :; done
case "$STUB_MISSING" in "$last" | all) echo "dpkg-query: no packages found matching $last" >&2; exit 1 ;; esac
printf 'install ok installed'
STUB
cat >"$bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
# While apt runs, the policy must deny service starts.
"$NASFINDER_POLICY_RC_D" avahi-daemon start
echo "policy=$?" >>"$STUB_LOG"
case "$*" in *install*)
    case "$STUB_APT" in
        fail) echo "E: Unable to locate package $STUB_MISSING" >&2; exit 100 ;;
        daemon) "$STUB_DAEMON" 30 </dev/null >/dev/null 2>&1 & echo "daemon=$!" >>"$STUB_LOG" ;;
    esac ;;
esac
exit 0
STUB
chmod 755 "$bin/dpkg-query" "$bin/apt-get"

run_row() {  # row apt-behaviour policy-before expected-status
    row=$1
    local apt=$2 policy_before=$3 want=$4
    local policy=$work/$row.policy-rc.d log=$work/$row.apt err=$work/$row.err
    if [ "$policy_before" = yes ]; then printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod 755 "$policy"; fi
    env -i PATH="$bin" STUB_MISSING=avahi-utils STUB_APT="$apt" STUB_LOG="$log" \
        STUB_DAEMON="$work/avahi-daemon" NASFINDER_POLICY_RC_D="$policy" \
        "$BASH" -c 'set -euo pipefail; source "$1/scripts/lib/setup.sh"; ensure_packages; echo after' \
        _ "$src" >"$work/$row.out" 2>"$err"
    local status=$?
    [ "$status" = "$want" ] || fail "status $status, wanted $want: $(cat "$err")"
    grep -q '^==> installing: avahi-utils$' "$err" || fail "no 'installing' line: $(cat "$err")"
    grep -q 'install -y -qq --no-install-recommends avahi-utils$' "$log" 2>/dev/null ||
        fail "apt-get was not asked to install the missing package: $(cat "$log" 2>/dev/null)"
    grep -q '^policy=101$' "$log" 2>/dev/null || fail "service starts were not denied while apt ran"
    if [ "$policy_before" = yes ]; then
        [ -e "$policy" ] || fail "a policy-rc.d that was there before was removed"
    else
        [ ! -e "$policy" ] || fail "our policy-rc.d is left behind"
    fi
    if [ "$want" = 0 ]; then
        grep -qx after "$work/$row.out" || fail "the calling script did not go on"
    else
        grep -q 'E: Unable to locate package avahi-utils' "$err" || fail "apt's own error is not shown"
        grep -q 'could not install: avahi-utils' "$err" || fail "the package list is not shown"
        ! grep -qx after "$work/$row.out" || fail "the calling script went on after a failed install"
    fi
    local daemon
    daemon=$(sed -n 's/^daemon=//p' "$log" 2>/dev/null)
    if [ -n "$daemon" ]; then
        sleep 0.2
        # Killed, it may linger as a zombie until its new parent reaps it.
        if kill -0 "$daemon" 2>/dev/null && ! grep -q "^[0-9]* ([^)]*) Z" "/proc/$daemon/stat" 2>/dev/null; then
            kill "$daemon"; fail "the daemon apt started still runs"
        fi
        grep -q "stopping $daemon, started by the install" "$err" || fail "the stop is not said"
    fi
}

#       row             apt      policy-before  status
run_row installs        ok       no             0
run_row daemon-started  daemon   no             0
run_row policy-kept     ok       yes            0
run_row apt-fails       fail     no             1
run_row apt-fails-kept  fail     yes            1

# Nothing missing: apt is not run at all.
row=nothing-missing
env -i PATH="$bin" STUB_MISSING=none STUB_LOG="$work/none.apt" NASFINDER_POLICY_RC_D="$work/none.policy" \
    "$BASH" -c 'set -euo pipefail; source "$1/scripts/lib/setup.sh"; ensure_packages' _ "$src" ||
    fail "status $?"
[ ! -e "$work/none.apt" ] || fail "apt-get ran with nothing missing"

# scripts/package asks for what the release build and cpack need, and for no
# test, lint, sanitizer or screenshot tool nor a daemon.
row=packaging
packaging=" $(env -i PATH="$bin" "$BASH" -c 'source "$1/scripts/lib/setup.sh"; echo "${PACKAGING_PACKAGES[*]}"' \
    _ "$src") "
for p in cmake ninja-build g++ pkg-config file dpkg-dev qt6-base-dev libavahi-client-dev \
    libboost-program-options-dev nlohmann-json3-dev libpugixml-dev libsmbclient-dev libseccomp-dev; do
    [[ "$packaging" == *" $p "* ]] || fail "lacks $p:$packaging"
done
for p in clang clang-format libgtest-dev libbenchmark-dev lintian xvfb imagemagick avahi-daemon \
    dbus python3-jsonschema; do
    [[ "$packaging" != *" $p "* ]] || fail "asks for $p, which packaging does not need"
done
grep -q '^PACKAGES=("${PACKAGING_PACKAGES\[@\]}")$' "$src/scripts/package" ||
    fail "scripts/package does not install the packaging list"

# A fresh machine has none of the tools the tests run: scripts/test asks apt
# for the package of every tool the list names, xdotool and the peers among
# them, and goes on.
row=fresh-machine
grep -qx 'ensure_test_packages' "$src/scripts/test" || fail "scripts/test does not install the tests' tools"
list=$src/scripts/lib/test-tools
env -i PATH="$bin" STUB_MISSING=all STUB_APT=ok STUB_LOG="$work/fresh.apt" \
    NASFINDER_POLICY_RC_D="$work/fresh.policy" \
    "$BASH" -c 'set -euo pipefail; source "$1/scripts/lib/setup.sh"; ensure_test_packages; echo after' \
    _ "$src" >"$work/fresh.out" 2>"$work/fresh.err" || fail "status $?: $(cat "$work/fresh.err")"
grep -qx after "$work/fresh.out" || fail "the calling script did not go on"
asked=" $(sed -n 's/.*--no-install-recommends //p' "$work/fresh.apt" 2>/dev/null) "
for p in xdotool xvfb x11-utils imagemagick wsdd samba minidlna avahi-daemon dbus lintian \
    $(awk '!/^#/ && NF { print $2 }' "$list"); do
    [[ "$asked" == *" $p "* ]] || fail "apt was not asked for $p:$asked"
done

# The list against what the tests require: each row is a tool and its
# package; every tool a test asks for (REQUIRE_TOOLS, require_tool) or starts
# by name is listed; no test looks for a tool by itself, around the helpers.
row=tools-listed
awk '!/^#/ && NF && NF != 2 { print FILENAME ":" FNR ": " $0; bad = 1 } END { exit bad }' "$list" >&2 ||
    fail "rows of the list are not 'tool package'"
listed=" $(awk '!/^#/ && NF && $1 != "-" { printf "%s ", $1 }' "$list")"
# The helpers themselves aside.
mapfile -t files < <(cd "$src" && { git ls-files tests 2>/dev/null || find tests -type f; } |
    grep -vE '^tests/(support/tools\.sh|support/Tools\.(h|cpp)|scripts/setup-test\.sh)$')
required=$(cd "$src" && {
    grep -ohE 'REQUIRE_TOOLS\([^)]*\)' "${files[@]}" | grep -oE '"[^"]+"' | tr -d '"'
    grep -ohE 'require_tool( [A-Za-z0-9_.-]+)+' "${files[@]}" | cut -d' ' -f2- | tr ' ' '\n'
    grep -ohE '(Process|RunCommand|Start|Exec)\w*\(([a-z_]+, )?\{"[A-Za-z0-9_.-]+"' "${files[@]}" |
        sed -E 's/.*\{"//; s/"$//'
} | sort -u)
[ -n "$required" ] || fail "found no tool that the tests require"
for tool in $required; do
    [[ "$listed" == *" $tool "* ]] || fail "the tests require $tool, which the list lacks"
done
for tool in xdotool Xvfb wsdd nmbd smbd minidlnad avahi-daemon; do
    [[ " $(echo $required) " == *" $tool "* ]] || fail "the tests no longer ask for $tool: the search above is blind"
done
if (cd "$src" && grep -nE 'access\("/(usr|bin|sbin)|command -v|shutil\.which|type -p' "${files[@]}"); then
    fail "the lines above look for a tool around REQUIRE_TOOLS / require_tool"
fi

if [ "$failures" -gt 0 ]; then echo "$failures failed" >&2; exit 1; fi
echo "install branch: 6 rows passed; the packaging list; a fresh machine gets every test tool; $(echo $required | wc -w) tools the tests require, all listed"
