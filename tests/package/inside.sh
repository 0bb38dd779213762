#!/bin/bash
# Runs inside the booted test container (tests/package/boot.sh starts it from a unit there),
# as root, with systemd as PID 1. /nox-test is the host's results folder; the package is in
# /nox-pkg. Every check appends "ok - ..." or "FAIL - ..." with the seconds it took to
# /nox-test/results. The last step lets a card's utility failure power the container off
# through the agent; before it, the container's isolation from the host is proven, and
# when that proof fails nothing is started at all.
set -uo pipefail
R=/nox-test/results
STATE=/var/lib/noxguard
CONF=$STATE/Noxguard.conf
CARDS_SOCK=/run/nox-cards.sock
FAILURES=0
t_last=$EPOCHREALTIME

say() { echo "$*" >> "$R"; }
took() {  # TOOK: the seconds since the last check, one decimal
  local now=$EPOCHREALTIME
  TOOK=$(awk -v a="$t_last" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
  t_last=$now
}
pass() { took; say "ok - $1 ($TOOK s)"; }
fail() { took; say "FAIL - $1 ($TOOK s)"; FAILURES=$((FAILURES + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
section() { say "# $*"; t_last=$EPOCHREALTIME; }
# wait_until SECONDS COMMAND...: polls every 0.1 s.
wait_until() {
  local deadline=$(( ${EPOCHSECONDS} + $1 )); shift
  until "$@"; do
    [ "$EPOCHSECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

unit_prop() { systemctl show -P "$1" noxguard.service; }
main_pid() { unit_prop MainPID; }
is_active() { [ "$(systemctl is-active noxguard.service)" = active ]; }
no_agent() { ! pgrep -x noxguard > /dev/null; }
cap_of() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }  # cap_of PID CapBnd
lacks_sys_boot() { [ -n "$1" ] && ! (( (16#$1 >> 22) & 1 )); }  # CAP_SYS_BOOT is bit 22

# journal_entries [journalctl arguments...]: one line per entry, "PID PRIORITY MESSAGE".
journal_entries() {
  journalctl --no-pager -o export "$@" | awk '
    /^$/ { if (msg != "") print pid, pri, msg; pid = pri = msg = ""; next }
    /^_PID=/ { pid = substr($0, 6) }
    /^PRIORITY=/ { pri = substr($0, 10) }
    /^MESSAGE=/ { msg = substr($0, 9) }
    END { if (msg != "") print pid, pri, msg }'
}
cursor() { journalctl --no-pager -n 0 --show-cursor | sed -n 's/^-- cursor: //p'; }
# entries_of PID CURSOR: the agent's own entries since CURSOR, "PRIORITY MESSAGE".
entries_of() {
  journal_entries -u noxguard.service --after-cursor="$2" | awk -v p="$1" '$1 == p { $1 = ""; print substr($0, 2) }'
}
# journal_has PID CURSOR PRIORITY TEXT: exactly one entry of PID since CURSOR reads TEXT,
# at PRIORITY.
journal_has() {
  local found
  found=$(entries_of "$1" "$2" | grep -cxF -- "$3 $4")
  [ "$found" -eq 1 ] || { say "#   journal: $found entries of pid $1 at priority $3 read \"$4\""; return 1; }
}
journal_flushed() {  # the line TEXT of PID has reached the journal
  entries_of "$1" "$2" | grep -qF -- "$3"
}

write_conf() {  # write_conf SHUTDELAY [extra remote name]
  local extra=""
  [ -n "${2:-}" ] && extra="<Remote name=\"$2\" serv=\"2993\" model=\"m\" powerby=\"Master\"/>"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<NOX><RemoteList><Remote name="127.0.0.2" serv="2993" model="m" powerby="Master"/>%s</RemoteList><ShutDelay>%s</ShutDelay><Action>1</Action></NOX>\n' \
    "$extra" "$1" > "$CONF.new"
  chmod 600 "$CONF.new" && mv "$CONF.new" "$CONF"
}

# Every path of the root file system, for the before/after comparison of purge.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /nox-test \
    -o -path /nox-pkg -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg \) -prune -o -print | sort
}

say "# booted and started this test $(awk -v a="$(cat /nox-test/boot-started)" -v b="$t_last" 'BEGIN { printf "%.1f", b - a }') s after nspawn"

# --- the container cannot reach the host ------------------------------------------------
section "isolation from the host"
read -r host_pid host_mnt host_net host_run < /nox-test/host-ids
isolated=1
check_iso() { local what="$1"; shift; if "$@"; then pass "$what"; else fail "$what"; isolated=0; fi; }
check_iso "PID 1 is the container's own systemd" test "$(cat /proc/1/comm)" = systemd
check_iso "own pid namespace ($(readlink /proc/1/ns/pid), the host's $host_pid)" test "$(readlink /proc/1/ns/pid)" != "$host_pid"
check_iso "own mount namespace" test "$(readlink /proc/1/ns/mnt)" != "$host_mnt"
check_iso "own network namespace" test "$(readlink /proc/1/ns/net)" != "$host_net"
check_iso "only a loopback interface" test "$(ls /sys/class/net)" = lo
check_iso "/run is the container's, not the host's (host's service manager sockets out of reach)" \
  test "$(stat -c %d:%i /run)" != "$host_run"
check_iso "CAP_SYS_BOOT is out of PID 1's bounding set" lacks_sys_boot "$(cap_of 1 CapBnd)"
if [ "$isolated" != 1 ]; then
  say "ABORT isolation not proven: nothing is installed or started"
  exit 1
fi

# --- install ---------------------------------------------------------------------------
section "install"
cp /etc/passwd /run/passwd.before; cp /etc/group /run/group.before
snapshot > /run/files.before
deb=$(ls /nox-pkg/noxguard_*.deb)
out=$(dpkg -i "$deb" 2>&1); rc=$?
check "dpkg -i exits 0${out:+ (output: $(echo "$out" | tail -3 | tr '\n' ' '))}" test "$rc" -eq 0
check "the unit is enabled" test "$(systemctl is-enabled noxguard.service)" = enabled
check "... and not started (inactive, no agent process)" bash -c '[ "$(systemctl is-active noxguard.service)" = inactive ] && ! pgrep -x noxguard'
check "the state directory is made with mode 750" test "$(stat -c %a "$STATE" 2>/dev/null)" = 750
check "no configuration is shipped: the first start makes it" test ! -e "$CONF"

# --- start through the notify protocol ----------------------------------------------------
section "start"
noxcard --addr 127.0.0.2 --count 1 --layout addrs --control "$CARDS_SOCK" --no-stdin --notify-on-change \
  > /run/cards.log 2>&1 &
wait_until 10 test -S "$CARDS_SOCK" || say "# the card simulator did not start: $(cat /run/cards.log)"
write_conf 5
# Test-only settings: short start and stop limits so that a hang fails fast, and no core
# files from the watchdog's abort below.
mkdir -p /etc/systemd/system/noxguard.service.d
printf '[Service]\nTimeoutStartSec=20s\nTimeoutStopSec=20s\nLimitCORE=0\n' > /etc/systemd/system/noxguard.service.d/test.conf
[ -f /nox-test/watchdog-signal ] && printf 'WatchdogSignal=%s\n' "$(cat /nox-test/watchdog-signal)" \
  >> /etc/systemd/system/noxguard.service.d/test.conf
systemctl daemon-reload
c0=$(cursor)
lines0=$(cat "$STATE/Noxguard.txt" 2>/dev/null | wc -l)
check "systemctl start exits 0" systemctl start noxguard.service
pid=$(main_pid)
check "active once started (Type=$(unit_prop Type))" bash -c '[ "$(systemctl is-active noxguard.service)" = active ] && [ "$0" = notify ]' "$(unit_prop Type)"
check "readiness came from the agent itself (NotifyAccess=$(unit_prop NotifyAccess), pid $pid)" \
  bash -c '[ "$0" = main ] && [ "$1" -gt 1 ] && [ "$(cat /proc/$1/comm)" = noxguard ]' "$(unit_prop NotifyAccess)" "$pid"
status_is_connected() { [ "$(unit_prop StatusText)" = "1/1 remotes connected; watching" ]; }
check "status line: 1/1 remotes connected; watching (got \"$(wait_until 15 status_is_connected; unit_prop StatusText)\")" status_is_connected
out=$(noxctl status 2>&1); rc=$?
check "noxctl status answers (exit $rc) and shows the card" bash -c '[ "$0" -eq 0 ] && grep -q "127.0.0.2" <<< "$1"' "$rc" "$out"

# --- reload ---------------------------------------------------------------------------
section "reload with a good file"
c1=$(cursor)
write_conf 0
check "systemctl reload exits 0" systemctl reload noxguard.service
check "the same process runs on" test "$(main_pid)" = "$pid"
check "the reload is logged" wait_until 5 journal_flushed "$pid" "$c1" "Noxguard.conf reloaded: 1 remote, 0 clusters, Action Shutdown, ShutDelay 0s"
# ExecReload's check runs as its own process: its lines are those of neither the agent nor
# PID 1 (the "Reloading" lines). A sound file gives a short summary at info.
check_lines() {
  journal_entries -u noxguard.service --after-cursor="$1" | awk -v p="$pid" '$1 != p && $1 != 1 { $1 = ""; print substr($0, 2) }'
}
wait_until 5 test -n "$(check_lines "$c1")"
out=$(check_lines "$c1")
check "the check wrote 1 to 3 lines, at info: $(tr '\n' '|' <<< "$out")" \
  bash -c '[ "$(grep -c . <<< "$0")" -ge 1 ] && [ "$(grep -c . <<< "$0")" -le 3 ] && ! grep -qv "^6 " <<< "$0"' "$out"

section "reload with a broken file"
cp "$CONF" /run/good.conf
sed -i 's#</ShutDelay>#</ShutDelayy>#' "$CONF"
cp "$CONF" /run/broken.conf
c2=$(cursor)
lines2=$(wc -l < "$STATE/Noxguard.txt")
systemctl reload noxguard.service 2>/dev/null; rc=$?
check "systemctl reload fails (exit $rc)" test "$rc" -ne 0
check "the agent keeps running, same pid" bash -c '[ "$(systemctl is-active noxguard.service)" = active ] && [ "$(systemctl show -P MainPID noxguard.service)" = "$0" ]' "$pid"
check "the file is untouched" cmp -s "$CONF" /run/broken.conf
wait_until 5 test -n "$(check_lines "$c2")"
sleep 0.5
check "the agent itself was never asked to reload" bash -c '! tail -n +$(( $0 + 1 )) "$1" | grep -q "reloaded\|running configuration is kept"' \
  "$lines2" "$STATE/Noxguard.txt"
out=$(check_lines "$c2")
check "the check's lines are few and at error: $(tr '\n' '|' <<< "$out")" \
  bash -c '[ "$(grep -c . <<< "$0")" -le 3 ] && grep -q "^3 .*mismatched tag" <<< "$0"' "$out"

# --- journal: every line once, at its priority -----------------------------------------
section "journal"
# The agent's own reload (SIGHUP) of the broken file: an error line; of a file with a
# duplicate card: a warning line. Both keep it running.
kill -HUP "$pid"
wait_until 5 journal_flushed "$pid" "$c0" "mismatched tag; the running configuration is kept"
write_conf 0 127.0.0.2
kill -HUP "$pid"
wait_until 5 journal_flushed "$pid" "$c0" "skipped: the name is already used"
cp /run/good.conf "$CONF"
kill -HUP "$pid"
wait_until 5 test "$(entries_of "$pid" "$c0" | grep -c "reloaded: 1 remote")" -ge 3
check "start line at info (6)" journal_has "$pid" "$c0" 6 "Noxguard start successful"
bad_line=$(entries_of "$pid" "$c0" | grep "mismatched tag; the running configuration is kept" | head -1 | cut -d' ' -f2-)
check "a broken file's line at error (3): ${bad_line:-none}" journal_has "$pid" "$c0" 3 "${bad_line:-none}"
dup_line=$(entries_of "$pid" "$c0" | grep "skipped: the name is already used" | head -1 | cut -d' ' -f2-)
check "a skipped entry's line at warning (4): ${dup_line:-none}" journal_has "$pid" "$c0" 4 "${dup_line:-none}"
# Every event-log line of this run reached the journal once: as often as the event log has
# it. The event log marks errors and warnings in the text, the journal in the priority.
texts=$(tail -n +$((lines0 + 1)) "$STATE/Noxguard.txt" | sed -E -e 's/^\[[^]]*\]: //' -e 's/^(Error|Warning): //')
journal_texts=$(entries_of "$pid" "$c0" | cut -d' ' -f2-)
missing=""
while IFS= read -r text; do
  in_log=$(grep -cxF -- "$text" <<< "$texts")
  in_journal=$(grep -cxF -- "$text" <<< "$journal_texts")
  [ "$in_log" -eq "$in_journal" ] || missing+=" [\"$text\": $in_log in the event log, $in_journal in the journal]"
done < <(sort -u <<< "$texts")
check "each of the $(grep -c . <<< "$texts") event-log lines is in the journal once (not also as standard error)${missing:+:$missing}" \
  test -n "$texts" -a -z "$missing"

# --- watchdog ----------------------------------------------------------------------------
section "watchdog"
printf '[Service]\nWatchdogSec=2s\n' > /etc/systemd/system/noxguard.service.d/watchdog.conf
systemctl daemon-reload
systemctl restart noxguard.service
wpid=$(main_pid)
check "restarted with a 2 s watchdog (WatchdogUSec=$(unit_prop WatchdogUSec))" test "$(unit_prop WatchdogUSec)" = 2s
sleep 2.5
check "a running agent keeps the watchdog fed (same pid after 2.5 s)" test "$(main_pid)" = "$wpid"
c3=$(cursor)
kill -STOP "$wpid"
restarted() { local p; p=$(main_pid); [ "$p" != "$wpid" ] && [ "$p" != 0 ] && is_active; }
check "a stopped agent is restarted by the watchdog" wait_until 20 restarted
check "... because of the watchdog" bash -c "journalctl --no-pager -u noxguard.service --after-cursor='$c3' -o cat | grep -q 'Watchdog timeout'"
check "... the stopped process is gone" bash -c '! kill -0 "$0" 2>/dev/null' "$wpid"
# systemd says "code=dumped" for a process that left a core, "code=killed" otherwise.
check "... killed without a core dump (LimitCORE=$(unit_prop LimitCORE))" bash -c \
  "journalctl --no-pager -u noxguard.service --after-cursor='$c3' -o cat | grep -q 'Main process exited, code=killed' &&
   ! ls '$STATE' | grep -q '^core'"
rm /etc/systemd/system/noxguard.service.d/watchdog.conf
systemctl daemon-reload

# --- stop ---------------------------------------------------------------------------------
section "stop"
check "systemctl stop exits 0" systemctl stop noxguard.service
check "result success, the agent exited 0 (Result=$(unit_prop Result), status $(unit_prop ExecMainStatus))" \
  bash -c '[ "$0" = success ] && [ "$1" = 0 ]' "$(unit_prop Result)" "$(unit_prop ExecMainStatus)"
check "no process left" no_agent
check "the agent said so" bash -c "tail -1 '$STATE/Noxguard.txt' | grep -q 'User exit Noxguard'"
check "the control socket is gone" test ! -e /opt/nox/nox.ipc

# --- purge -------------------------------------------------------------------------------
section "remove and purge"
# The test's own drop-ins go first: they are not the package's.
rm -rf /etc/systemd/system/noxguard.service.d
systemctl daemon-reload
systemctl start noxguard.service
# Installing over it, as an upgrade does, restarts the running agent and keeps it enabled.
upid=$(main_pid)
out=$(dpkg -i "$deb" 2>&1); rc=$?
check "an upgrade (the package installed again) restarts the running agent" \
  bash -c '[ "$0" -eq 0 ] && [ "$(systemctl show -P MainPID noxguard.service)" != "$1" ] &&
           [ "$(systemctl is-active noxguard.service)" = active ] && [ "$(systemctl is-enabled noxguard.service)" = enabled ]' "$rc" "$upid"
out=$(dpkg --remove noxguard 2>&1); rc=$?
check "dpkg --remove exits 0 and stops the agent" bash -c '[ "$0" -eq 0 ] && ! pgrep -x noxguard' "$rc"
check "remove keeps the state (configuration)" test -f "$CONF"
out=$(dpkg --purge noxguard 2>&1); rc=$?
check "dpkg --purge exits 0${out:+ ($(echo "$out" | tail -2 | tr '\n' ' '))}" test "$rc" -eq 0
systemctl daemon-reload
snapshot > /run/files.after
left=$(comm -13 /run/files.before /run/files.after | tr '\n' ' ')
check "purge leaves no file of the package${left:+: $left}" test -z "$left"
check "... nothing named noxguard anywhere" test -z "$(find / -xdev -name '*noxguard*' -not -path '/nox-*' 2>/dev/null)"
check "... no unit" test "$(systemctl show -P LoadState noxguard.service)" = not-found
check "... no user or group" bash -c 'cmp -s /etc/passwd /run/passwd.before && cmp -s /etc/group /run/group.before'

# --- power-off by the agent ---------------------------------------------------------------
section "power-off by the agent"
dpkg -i "$deb" > /dev/null 2>&1
write_conf 0
systemctl start noxguard.service
ppid_=$(main_pid)
check "the agent runs again after a fresh install" wait_until 15 status_is_connected
# Its process sits in the container's namespaces, without the capability to reboot.
check "the agent is in the container's pid, mount and network namespaces" bash -c \
  'for ns in pid mnt net; do [ "$(readlink /proc/$0/ns/$ns)" = "$(readlink /proc/1/ns/$ns)" ] || exit 1; done' "$ppid_"
check "the agent lacks CAP_SYS_BOOT" lacks_sys_boot "$(cap_of "$ppid_" CapBnd)"
if [ "$FAILURES" -ne 0 ]; then
  say "DONE $FAILURES check(s) failed"
  systemctl poweroff --no-block
  exit 1
fi
say "POWEROFF-AWAITED at $EPOCHREALTIME: utility failure on the card, ShutDelay 0"
noxcard --send-control "$CARDS_SOCK" event 0 AcFail on > /dev/null
sleep 60
say "FAIL - the agent did not power the container off within 60 s"
systemctl poweroff --no-block
