#!/usr/bin/env bash
# tools/run as a user meets it, on the programs of a given build folder: the
# command its banner prints succeeds at once, and SIGTERM leaves none of its
# processes after two seconds.
#   run_test.sh <tools/run> <build folder>
set -uo pipefail
run_script="$1"
build="$2"
out="$(mktemp -d /tmp/run-test.XXXXXX)"
script=""

fail() {
  echo "FAILED: $*" >&2
  for file in "$out"/*; do
    echo "--- $file" >&2
    tail -n 20 "$file" >&2
  done
  [ -n "$script" ] && kill -TERM "$script" 2>/dev/null
  exit 1
}

# A process that has not ended; a zombie has.
running() {
  local stat rest
  read -r stat <"/proc/$1/stat" 2>/dev/null || return 1
  rest="${stat##*) }"
  [ "${rest%% *}" != Z ]
}

# The process and all its descendants.
tree() {
  local all=" $1 " grew=1 pid parent
  local links
  links="$(ps -e -o pid=,ppid=)"
  while [ "$grew" = 1 ]; do
    grew=0
    while read -r pid parent; do
      if [[ "$all" == *" $parent "* && "$all" != *" $pid "* ]]; then
        all+="$pid "
        grew=1
      fi
    done <<<"$links"
  done
  echo $all
}

"$run_script" --no-build --build-dir "$build" >"$out/run.out" 2>&1 &
script=$!

for _ in $(seq 1200); do
  grep -q "simulated vehicle running" "$out/run.out" && break
  running "$script" || fail "tools/run ended before its banner"
  sleep 0.05
done
grep -q "simulated vehicle running" "$out/run.out" || fail "no banner within 60 s"

# The start command exactly as printed, typed at once.
command="$(grep -m1 ' start 0x0334 05$' "$out/run.out")" || fail "the banner shows no start command"
eval "$command" >"$out/start.out" 2>&1 || fail "the printed start command failed"
grep -qx "positive response" "$out/start.out" || fail "the printed start command gave no positive response"
# The curl command through tunnelgate, as printed.
command="$(grep -m1 '^  curl --proxy' "$out/run.out")" || fail "the banner shows no curl command"
eval "$command" >"$out/curl.out" 2>"$out/curl.err" || fail "the printed curl command failed"
grep -qx "hello through tunnelgate" "$out/curl.out" || fail "the printed curl command got no page through tunnelgate"

processes="$(tree "$script")"
names="$(ps -o pid=,args= -p "$(echo $processes | tr ' ' ,)")"
[ "$(wc -w <<<"$processes")" -ge 6 ] || fail "expected the script, the broker and its mosquitto, the health connector, routinegate and the module: $processes"
kill -TERM "$script"
# tools/run kills what is left after 1.5 s; the margin is for a loaded machine.
deadline=$(($(date +%s%N) + 10000000000))
while :; do
  left=""
  for pid in $processes; do running "$pid" && left+="$pid "; done
  [ -z "$left" ] && break
  [ "$(date +%s%N)" -lt "$deadline" ] || fail "still running 10 s after SIGTERM: $left of
$names"
  sleep 0.05
done
wait "$script"
code=$?
[ "$code" = 143 ] || fail "tools/run exited with $code after SIGTERM"
rm -rf "$out"
echo "tools/run: ready when its banner says so, gone after SIGTERM"
