#!/usr/bin/env bash
# `noxguard --check [FILE]` reads a configuration with the agent's own loader and starts
# nothing: one line per problem with its line, then the tree and settings; exit 0 sound,
# 1 problems, 2 unreadable. Other arguments the agent does not take start nothing either.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"

nothing_started() {
  [ -z "$(agent_pids)" ] && [ ! -e /run/NOXService.pid ] && [ ! -e /opt/nox/nox.ipc ] && [ ! -e Noxguard.txt ]
}
run() {  # run ARGS...: output in OUT, exit status in RC
  OUT=$("$BUILD/noxguard" "$@" 2>&1); RC=$?
}

cat > broken.conf <<'EOF2'
<?xml version="1.0" encoding="UTF-8"?>
<NOX>
  <RemoteList>
    <Remote name="127.0.0.1" serv="2993"/>
    <Remote name="127.0.0.1" serv="2994"/>
  </RemoteList>
  <EnableScript>1</EnableScript>
  <Script>/no/such/file</Script>
  <ShutDelay>-</ShutDelay>
</NOX>
EOF2
run --check broken.conf
check "problems: exit status 1" test "$RC" -eq 1
check "problems: one line each, with its line" test "$(sed -n '1,/^Device tree:$/p' <<<"$OUT")" = \
'broken.conf:5: Remote "127.0.0.1" skipped: the name is already used
broken.conf:8: Script /no/such/file cannot be run: not found
broken.conf:9: ShutDelay "-" is not a number; kept 0
Device tree:'
check "the tree it would run with" grep -qxF '  Remote "127.0.0.1" serv 2993 model "" powerby Master' <<<"$OUT"
check "the settings it would run with" grep -qxF '  EnableScript: 1' <<<"$OUT"

sed -i 's#</RemoteList>#</RemoteLisst>#' broken.conf
run --check broken.conf
check "syntax: exit status 1" test "$RC" -eq 1
check "syntax: the line and the reason" test "$OUT" = "broken.conf:6: mismatched tag"

printf '<NOX><RemoteList><Remote name="a"/></RemoteList></NOX>\n' > Noxguard.conf
run --check
check "the default file, sound: exit status 0" test "$RC" -eq 0
check "sound: no problem line" test "$(head -1 <<<"$OUT")" = "Device tree:"

# Under the service manager (ExecReload) standard output is the journal, which
# JOURNAL_STREAM names by device and inode: the short form, with priorities.
journal_check() {  # journal_check FILE: the check's output as the journal would get it
  : > journal.out
  JOURNAL_STREAM=$(stat -c %d:%i journal.out) "$BUILD/noxguard" --check "$1" >> journal.out 2>&1; RC=$?
  OUT=$(cat journal.out)
}
journal_check broken.conf
check "journal: problems at error, nothing else, exit status 1" \
  bash -c '[ "$0" -eq 1 ] && [ "$1" = "<3>broken.conf:6: mismatched tag" ]' "$RC" "$OUT"
journal_check Noxguard.conf
check "journal: a sound file is one summary line at info" \
  test "$RC $OUT" = "0 <6>Noxguard.conf: sound; 1 remote, 0 clusters, Action Shutdown, ShutDelay 0s"
OUT=$(JOURNAL_STREAM=$(stat -c %d:%i journal.out) "$BUILD/noxguard" --check Noxguard.conf | cat)
check "a pipe is not the journal, even with JOURNAL_STREAM set: the full form" grep -qx "Device tree:" <<< "$OUT"

run --check missing.conf
check "unreadable: exit status 2" test "$RC" -eq 2
check "unreadable: says why" test "$OUT" = "missing.conf: not found"

for args in "--check a b" "--bogus" "-d extra" "-f extra"; do
  # shellcheck disable=SC2086
  run $args
  check "'$args': exit status 2 with a usage line" bash -c '[ "$1" -eq 2 ] && grep -q "^usage: noxguard" <<<"$2"' _ "$RC" "$OUT"
done
check "nothing was started: no agent, pid file, socket or event log" nothing_started
finish
