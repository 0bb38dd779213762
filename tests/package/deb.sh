#!/usr/bin/env bash
# Builds the Debian package from the build folder with cpack, into BUILD_DIR/package-test
# (where tests/package/boot.sh takes it from), and checks it without installing it: name,
# contents, stripped programs, dependencies found by dpkg-shlibdeps, no conffile, the
# maintainer scripts, and lintian (no error; warnings are printed).
#
#   tests/package/deb.sh BUILD_DIR
#
# Exits 77 (skipped) where the tools are missing (dpkg-dev, file, lintian).
set -uo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
SRC=$(cd "$(dirname "$0")/../.." && pwd)
OUT="$BUILD/package-test"
FAILURES=0

pass() { echo "ok - $*"; }
fail() { echo "FAIL - $*"; FAILURES=$((FAILURES + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# No package from an earlier run may outlive this one.
rm -rf "$OUT"
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (packages dpkg-dev, file, lintian)"; exit 77; }
done
mkdir -p "$OUT"
t0=$EPOCHREALTIME
if ! cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$OUT" > "$OUT/cpack.log" 2>&1; then
  cat "$OUT/cpack.log"
  echo "FAIL - cpack -G DEB"
  exit 1
fi
seconds=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
echo "$seconds" > "$OUT/build-seconds"
echo "# cpack built the package in $seconds s"

version=$("$BUILD/noxguard" --version | awk '{ print $2 }')
arch=$(dpkg --print-architecture)
deb="$OUT/noxguard_${version}_${arch}.deb"
check "named noxguard_<version>_<arch>.deb: $(basename "$deb")" test -f "$deb"
rm -rf "$OUT/_CPack_Packages"

# --- contents ----------------------------------------------------------------------------
tree="$OUT/tree"
dpkg-deb -x "$deb" "$tree"
actual=$(cd "$tree" && find . ! -type d | sed 's|^\.||' | sort)
expected=$( { cat <<'EOF'
/usr/bin/noxcard
/usr/bin/noxctl
/usr/lib/systemd/system/noxguard.service
/usr/sbin/noxguard
/usr/share/doc/noxguard/Noxguard.conf.example
/usr/share/doc/noxguard/changelog.gz
/usr/share/doc/noxguard/copyright
/usr/share/doc/noxguard/noxguard.rc
/usr/share/man/man1/noxcard.1.gz
/usr/share/man/man5/noxguard.conf.5.gz
/usr/share/man/man8/noxctl.8.gz
/usr/share/man/man8/noxguard.8.gz
EOF
  # Every file of dist/ but the service templates, as it stands.
  (cd "$SRC/dist" && find . -type f ! -name '*.in' | sed 's|^\.|/usr/share/noxguard|')
} | sort)
if [ "$actual" = "$expected" ]; then
  pass "the package holds exactly the expected files"
else
  fail "the package's files differ (< expected, > packaged):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]'
fi
check "nothing under /opt or /var (made at run time, removed on purge)" test ! -e "$tree/opt" -a ! -e "$tree/var"
for prog in usr/sbin/noxguard usr/bin/noxctl usr/bin/noxcard; do
  desc=$(file -b "$tree/$prog")
  check "$prog is stripped ($desc)" bash -c 'grep -q ", stripped" <<< "$0" && ! grep -q "debug_info\|not stripped" <<< "$0"' "$desc"
done
check "the unit starts the packaged agent" grep -qx 'ExecStart=/usr/sbin/noxguard --foreground' "$tree/usr/lib/systemd/system/noxguard.service"
check "the manual pages are gzip files" bash -c 'for p in "$0"/usr/share/man/man*/*; do gzip -t "$p" || exit 1; done' "$tree"
check "the example configuration is the source's" cmp -s "$tree/usr/share/doc/noxguard/Noxguard.conf.example" "$SRC/share/Noxguard.conf.example"

# --- control ------------------------------------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "# Depends: $depends"
# Each library the programs link directly is in a package named in Depends.
dep_names=$(tr ',' '\n' <<< "$depends" | sed -e 's/(.*)//' -e 's/ //g')
missing=""
for prog in usr/sbin/noxguard usr/bin/noxctl usr/bin/noxcard; do
  for needed in $(objdump -p "$tree/$prog" | awk '$1 == "NEEDED" { print $2 }'); do
    lib=$(ldd "$tree/$prog" | awk -v n="$needed" '$1 == n { print $3 }')
    owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$lib" 2>/dev/null | head -1 | cut -d: -f1)
    grep -qxF "${owner:-?}" <<< "$dep_names" || missing+=" $needed(${owner:-no package})"
  done
done
check "Depends names the packages of the agent's libraries${missing:+, missing:$missing}" test -z "$missing"
check "Depends carries versions (from dpkg-shlibdeps)" grep -qE "libc6 \(>= [0-9]" <<< "$depends"
dpkg-deb -e "$deb" "$OUT/control"
check "no conffile: the agent writes its configuration itself" test ! -s "$OUT/control/conffiles"
for script in postinst prerm postrm; do
  check "$script parses (sh -n) and is executable" bash -c 'sh -n "$0" && test -x "$0"' "$OUT/control/$script"
done
# The shapes systemd packaging uses: enabled on install, never started by it; stopped on
# remove; state gone on purge. The container test checks what they do.
check "postinst enables the unit and does not start it" bash -c \
  'grep -q "deb-systemd-helper enable .noxguard.service." "$0" && ! grep -q "deb-systemd-invoke start" "$0"' "$OUT/control/postinst"
check "prerm stops the unit on remove" grep -q "deb-systemd-invoke stop .noxguard.service." "$OUT/control/prerm"
check "postrm purges the unit's state and the agent's files" bash -c \
  'grep -q "deb-systemd-helper purge" "$0" && grep -q "rm -rf /var/lib/noxguard" "$0"' "$OUT/control/postrm"

# --- lintian ------------------------------------------------------------------------------
lintian --no-cfg --display-info "$deb" > "$OUT/lintian.log" 2>&1
grep -E "^[EWI]: " "$OUT/lintian.log" | sed 's/^/# lintian: /'
errors=$(grep -c "^E: " "$OUT/lintian.log")
check "lintian reports no error ($errors)" test "$errors" -eq 0
check "lintian ran on the package" bash -c '! grep -q "^E: .*Cannot\|fatal" "$0"' "$OUT/lintian.log"

rm -rf "$tree" "$OUT/control"
if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
