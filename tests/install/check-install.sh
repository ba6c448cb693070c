#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what lands there:
# exactly the expected files (no test, benchmark or simulator), no path of
# the build or source tree inside them, a valid desktop entry and AppStream
# file, and manual pages that render without warnings.
#   check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$src/tests/support/tools.sh"
require_tool cmake desktop-file-validate appstreamcli man || exit $?

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr

# The file list, with the build type and the multiarch directory folded.
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' |
         sed -E 's|^lib/[a-z0-9_]+-linux-gnu/|lib/|; s|Targets-[a-z]+\.cmake$|Targets-CONFIG.cmake|' |
         sort)
if ! diff <(sort "$src/tests/install/expected-files.txt") <(echo "$actual") >&2; then
    fail "installed files differ from tests/install/expected-files.txt (< expected, > installed)"
fi

# No text file installed may point back into the trees it was built from
# (debug information in the programs of a development build may).
if grep -rlIF -e "$(cd "$build" && pwd -P)" -e "$(cd "$src" && pwd -P)" "$root" >&2; then
    fail "a build or source tree path leaked into the files above"
fi

desktop-file-validate "$root/share/applications/org.nasfinder.NasFinder.desktop" ||
    fail "desktop entry"
appstreamcli validate --no-net "$root/share/metainfo/org.nasfinder.NasFinder.metainfo.xml" >&2 ||
    fail "AppStream metainfo"
for page in "$root"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep -q '^NAME' ||
        fail "$(basename "$page") renders no NAME section"
done

# The programs find their language files relative to themselves.
[ -f "$root/bin/../share/nasfinder/lang/XML_en.xml" ] || fail "language files beside bin/"
echo "install check: $(echo "$actual" | wc -l) files as expected, desktop entry, metainfo and manual pages valid"
