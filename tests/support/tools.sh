# Sourced by the shell tests: require_tool TOOL..., the shell side of
# REQUIRE_TOOLS (Tools.h). Every TOOL must be listed in scripts/lib/test-tools,
# which scripts/test installs.
# Returns 0 when each is listed and installed. A tool that is not listed is a
# fault of the test: it says so and returns 1, also where the machine has the
# tool. A listed tool that is missing returns 1 under CI (CI=true: the install
# step failed) and 77, ctest's skip code, elsewhere.
require_tool() {
    local list tool unlisted missing=""
    list="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lib/test-tools"
    unlisted=$(awk 'FNR == NR { listed[$1] = 1; next } !($1 in listed) { print $1 }' \
        "$list" <(printf '%s\n' "$@"))
    if [ -n "$unlisted" ]; then
        echo "test tools not listed in scripts/lib/test-tools (add each there with its package):" $unlisted >&2
        return 1
    fi
    for tool; do
        PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin:/usr/libexec" command -v "$tool" >/dev/null || missing="$missing $tool"
    done
    [ -z "$missing" ] && return 0
    if [ "${CI:-}" = true ]; then
        echo "missing:$missing (scripts/test installs them)" >&2
        return 1
    fi
    echo "skipped: not installed:$missing (scripts/test installs them)" >&2
    return 77
}
