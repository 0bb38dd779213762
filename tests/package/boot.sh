#!/usr/bin/env bash
# The Debian package under a real service manager: a Debian 12 root file system (made once
# with mmdebstrap and cached) boots in systemd-nspawn, read-only below a throw-away overlay,
# without network and without CAP_SYS_BOOT, and tests/package/inside.sh checks there
# install, start, reload, journal, watchdog, stop, purge, and finally that a card's utility
# failure powers the container (and nothing else) off through the agent's own action.
#
#   tests/package/boot.sh BUILD_DIR
#
# Needs the package tests/package/deb.sh made in BUILD_DIR/package-test. Exits 77 (skipped)
# with the reason where this machine cannot boot a container: not root, systemd-nspawn or
# mmdebstrap missing, no writable cgroup hierarchy, the root file system cannot be made
# (a cold cache needs the Debian mirror of the machine's apt sources).
#
# NOX_CONTAINER_CACHE (default /var/cache/noxguard-tests) holds the root file systems, one
# per key: the suite, the packages in it and the apt sources it came from.
set -uo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${NOX_CONTAINER_CACHE:-/var/cache/noxguard-tests}
LIMIT=150   # seconds the booted container may take before it is halted
SKIP=77

skip() { echo "SKIP: $*"; exit "$SKIP"; }
t0=$EPOCHREALTIME
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
command -v systemd-nspawn > /dev/null || skip "systemd-nspawn is not installed (package systemd-container)"
command -v mmdebstrap > /dev/null || skip "mmdebstrap is not installed"
deb=$(ls "$BUILD"/package-test/noxguard_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || skip "no package in $BUILD/package-test: the package_deb test makes it, and was skipped or not run"

work=$(mktemp -d /tmp/noxboot.XXXXXX)
[ -n "$work" ] && [ -d "$work" ] || { echo "cannot make a scratch directory"; exit 1; }
CGROUPS=()
cleanup() {
  # Out of the test's own cgroups first, then remove them, deepest first.
  local dir parent
  for dir in "${CGROUPS[@]}"; do
    parent=$(dirname "$dir")
    echo $$ > "$parent/cgroup.procs" 2>/dev/null || true
    find "$dir" -depth -type d -exec rmdir {} \; 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# --- a cgroup of our own ------------------------------------------------------------------
# Without a systemd on the host, nspawn puts its payload/ and supervisor/ groups in the cgroup
# it runs in: two containers started from one cgroup share them, and one's stop kills the
# other's processes. So this test moves itself into a fresh cgroup of each hierarchy
# systemd uses (the named v1 one and the v2 one), and removes them at exit. On a host that
# runs systemd, nspawn asks it for a scope of its own instead.
host_systemd=0
[ -d /run/systemd/system ] && [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] && host_systemd=1
if [ "$host_systemd" = 0 ]; then
  own="noxboot-$$"
  mounts=()
  if [ -d /sys/fs/cgroup/unified ]; then
    mounts=(/sys/fs/cgroup/unified /sys/fs/cgroup/systemd)
  elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    mounts=(/sys/fs/cgroup)
  else
    skip "no cgroup hierarchy systemd can use (neither /sys/fs/cgroup/unified nor cgroup v2)"
  fi
  for mnt in "${mounts[@]}"; do
    # The place this shell has now in that hierarchy: "0::/path" or "N:name=systemd:/path".
    case "$mnt" in
      */systemd) rel=$(awk -F: '$2 == "name=systemd" { print $3 }' /proc/self/cgroup) ;;
      *) rel=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup) ;;
    esac
    dir="$mnt${rel%/}/$own"
    mkdir "$dir" 2>/dev/null || skip "cannot make a cgroup of its own at $dir"
    CGROUPS+=("$dir")
    echo $$ > "$dir/cgroup.procs" || skip "cannot move into the cgroup $dir"
  done
  echo "# own cgroup: ${CGROUPS[*]}"
fi

# --- the root file system -------------------------------------------------------------------
# What the package depends on is in it from the start, so that dpkg -i needs no network.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/(.*)//' -e 's/|.*//' -e 's/ //g' | sed '/^$/d' | sort -u)
include=$(printf '%s\n' systemd systemd-sysv dbus procps $depends | sort -u | paste -sd, -)
sources=()
[ -s /etc/apt/sources.list ] && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do [ -s "$f" ] && sources+=("$f"); done
[ ${#sources[@]} -gt 0 ] || skip "no apt sources on this machine to make the root file system from"
key=$( { echo "bookworm minbase v1"; echo "$include"; cat "${sources[@]}"; } | sha256sum | cut -c1-16)
rootfs="$CACHE/bookworm-$key"
t_rootfs=$EPOCHREALTIME
mkdir -p "$CACHE" || skip "cannot make the cache folder $CACHE"
cold=0
exec 9> "$CACHE/.lock"
flock 9
if [ ! -e "$rootfs.done" ]; then
  cold=1
  echo "# making the root file system $rootfs (packages: $include)"
  rm -rf "$rootfs" "$rootfs.tmp"
  # Without documentation, manual pages and translations while it is made; the dpkg
  # settings that say so are removed afterwards, so the package under test installs whole.
  if ! mmdebstrap --variant=minbase --include="$include" \
      --dpkgopt=force-unsafe-io --dpkgopt='path-exclude=/usr/share/doc/*' \
      --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
      --extract-hook='echo "nox-phase downloaded $(date +%s.%N)"' \
      --essential-hook='echo "nox-phase essential $(date +%s.%N)"' \
      --customize-hook='rm -f "$1"/etc/dpkg/dpkg.cfg.d/99mmdebstrap; echo "nox-phase installed $(date +%s.%N)"' \
      bookworm "$rootfs.tmp" "${sources[@]}" > "$work/mmdebstrap.log" 2>&1; then
    tail -15 "$work/mmdebstrap.log"
    rm -rf "$rootfs.tmp"
    skip "the root file system could not be made (mmdebstrap failed; is the Debian mirror reachable?)"
  fi
  mv "$rootfs.tmp" "$rootfs" && touch "$rootfs.done"
  # Where the time went: apt's indices and the downloads, the essential packages, the rest.
  awk -v t0="$t_rootfs" '$1 == "nox-phase" { printf "%s%s %.1f s", sep, $2, $3 - t0; sep = ", "; t0 = $3 }
    END { if (sep) print "" }' "$work/mmdebstrap.log" | sed 's/^/# root file system phases: /'
fi
# The mark's time says when a root file system was last used: those left unused for a week
# (older package sets or apt sources) go.
touch "$rootfs.done"
find "$CACHE" -maxdepth 1 -name 'bookworm-*.done' -mtime +7 | while read -r old; do rm -rf "${old%.done}" "$old"; done
flock -u 9
echo "# root file system: $([ "$cold" = 1 ] && echo made || echo reused) in $(since "$t_rootfs") s"
pkg_seconds=$(cat "$BUILD/package-test/build-seconds" 2>/dev/null || echo "?")
echo "# package: built in $pkg_seconds s by the package_deb test"

# --- boot ------------------------------------------------------------------------------------
mkdir -p "$work/results" "$work/journal" "$work/pkg"
cp "$deb" "$work/pkg/"
cp "$HERE/inside.sh" "$work/results/"
: > "$work/results/results"
# What the container must differ from: the host's namespaces and its /run.
echo "$(readlink /proc/self/ns/pid) $(readlink /proc/self/ns/mnt) $(readlink /proc/self/ns/net) $(stat -c %d:%i /run)" \
  > "$work/results/host-ids"
# The kernel runs a core_pattern that pipes to a program whatever the core limit (0) is, and
# runs it on the host: there the watchdog kills with SIGKILL instead of SIGABRT.
case "$(cat /proc/sys/kernel/core_pattern 2>/dev/null)" in
  "|"*) echo SIGKILL > "$work/results/watchdog-signal"; echo "# core_pattern is a pipe: the watchdog will kill with SIGKILL" ;;
esac
cat > "$work/nox-test.service" <<'EOF'
[Unit]
Description=Noxguard package test
After=multi-user.target

[Service]
Type=exec
ExecStart=/bin/bash /nox-test/inside.sh
StandardOutput=append:/nox-test/inside.log
StandardError=inherit
EOF
nspawn=(systemd-nspawn --quiet -D "$rootfs" --volatile=overlay --private-network
        --drop-capability=CAP_SYS_BOOT --register=no --machine="noxboot$$" --console=read-only
        --bind="$work/results:/nox-test" --bind-ro="$work/pkg:/nox-pkg"
        --bind="$work/journal:/var/log/journal"
        --bind-ro="$work/nox-test.service:/etc/systemd/system/nox-test.service")
[ "$host_systemd" = 0 ] && nspawn+=(--keep-unit)
# Whether nspawn can run here at all (in an unprivileged container it cannot): one command,
# no boot.
if ! probe=$("${nspawn[@]}" --console=pipe /bin/true 2>&1); then
  skip "systemd-nspawn cannot run a container here: $(tail -2 <<< "$probe" | tr '\n' ' ')"
fi
t_boot=$EPOCHREALTIME
echo "$t_boot" > "$work/results/boot-started"
"${nspawn[@]}" -b -- systemd.wants=nox-test.service > "$work/console.log" 2>&1 &
nspawn_pid=$!
timed_out=0 aborted=0
while kill -0 "$nspawn_pid" 2>/dev/null; do
  if grep -q "^ABORT" "$work/results/results"; then aborted=1; fi
  elapsed=$(since "$t_boot"); elapsed=${elapsed%.*}
  if [ "$aborted" = 1 ] || [ "$elapsed" -ge "$LIMIT" ]; then
    [ "$aborted" = 1 ] || timed_out=1
    # nspawn passes SIGTERM on as an orderly halt of the container's systemd.
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 200); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null
    break
  fi
  sleep 0.2
done
wait "$nspawn_pid"; nspawn_status=$?
t_end=$EPOCHREALTIME
boot_seconds=$(since "$t_boot")
first_check=$(grep -m1 "^ok -\|^FAIL -" "$work/results/results" > /dev/null && echo yes)

# --- results -----------------------------------------------------------------------------------
FAILURES=0
pass() { echo "ok - $*"; }
fail() { echo "FAIL - $*"; FAILURES=$((FAILURES + 1)); }
cat "$work/results/results"
grep -q "^FAIL" "$work/results/results" && FAILURES=$((FAILURES + $(grep -c "^FAIL" "$work/results/results")))
[ -n "$first_check" ] || fail "the test inside never ran (console below)"
if [ "$nspawn_status" -eq 0 ] && [ "$timed_out" = 0 ] && [ "$aborted" = 0 ]; then
  pass "the container ended by itself in $boot_seconds s, exit status 0"
else
  fail "the container ended with status $nspawn_status (timed out: $timed_out, aborted: $aborted)"
fi
journal=(journalctl --no-pager -D "$(ls -d "$work"/journal/*/ 2>/dev/null | head -1)")
last=$(tail -1 "$work/results/results")
if [[ "$last" == POWEROFF-AWAITED* ]]; then
  t_asked=$(sed -n 's/^POWEROFF-AWAITED at \([0-9.]*\).*/\1/p' <<< "$last")
  pass "the test inside did not power off itself: it waited for the agent, and the container was gone $(awk -v a="$t_asked" -v b="$t_end" 'BEGIN { printf "%.1f", b - a }') s after the card's failure"
  agent_line=$("${journal[@]}" -t noxguard -o cat 2>/dev/null | grep -m1 "^System start Shutdown")
  if [ -n "$agent_line" ]; then pass "the agent logged its protective action: \"$agent_line\""; else fail "no \"System start Shutdown\" from the agent in the journal"; fi
  # The service manager went down after, and because of, the agent's command.
  after=$("${journal[@]}" -o short-monotonic 2>/dev/null | sed -n '/System start Shutdown/,$p')
  if grep -q "systemd\[1\]: .*\(Stopped target\|Stopping\|poweroff\|Power-Off\)" <<< "$after"; then
    pass "the container's systemd shut down after the agent's action"
  else
    fail "no shutdown of the container's systemd after the agent's action"
  fi
  if grep -q "Powering off\|Exiting container" "$work/console.log"; then
    pass "the container powered off, and only it: this test is still running"
  else
    fail "the console shows no power-off"
  fi
elif ! grep -q "^FAIL" "$work/results/results"; then
  fail "the test inside did not reach the power-off step (last line: $last)"
fi
if [ "$FAILURES" -ne 0 ]; then
  echo "--- inside.log"; tail -20 "$work/results/inside.log" 2>/dev/null
  echo "--- console"; tail -30 "$work/console.log"
  echo "--- journal of the agent"; "${journal[@]}" -u noxguard.service -o short-monotonic 2>/dev/null | tail -40
fi
echo "# times: root file system $(awk -v a="$t_rootfs" -v b="$t_boot" 'BEGIN { printf "%.1f", b - a }') s ($([ "$cold" = 1 ] && echo cold || echo warm)), package $pkg_seconds s, booted container $boot_seconds s, whole test $(since "$t0") s"
if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
