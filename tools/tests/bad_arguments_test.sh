#!/usr/bin/env bash
# The command lines of the simulated peers and of the SDK's examples: --help,
# a port outside 1..65535, a port that is no number, and a certificate file or
# socket folder that is not there each give the usage line and exit status 2,
# name what was wrong, and start nothing: nothing on standard output, and the
# program ends by itself although its standard input stays open (a peer that
# had started would listen and wait for commands).
#   bad_arguments_test.sh <name>=<program>...
set -uo pipefail
declare -A program
for pair in "$@"; do program["${pair%%=*}"]="${pair#*=}"; done

out="$(mktemp -d /tmp/bad-arguments.XXXXXX)"
mkfifo "$out/stdin"
exec 3<>"$out/stdin"
failures=0
child=""
cleanup() {
  [ -n "$child" ] && kill -KILL "$child" 2>/dev/null
  exec 3>&-
  rm -rf "$out"
}
trap cleanup EXIT

# A port that nothing listens on, and the same plus 65536: a program that
# takes the second as a 16-bit number would listen on the first.
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
wrapped=$((port + 65536))

# shellcheck source=../lib/running.sh
source "$(dirname "$0")/../lib/running.sh"

# check <name> <text naming what was wrong, or -> <arguments...>
check() {
  local name="$1" named="$2"
  shift 2
  local what="$name $*"
  "${program[$name]}" "$@" <&3 >"$out/stdout" 2>"$out/stderr" &
  child=$!
  local waited=0
  while running "$child" && [ "$waited" -lt 200 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  if running "$child"; then
    kill -KILL "$child" 2>/dev/null
    wait "$child" 2>/dev/null
    child=""
    echo "FAILED: $what: still running after 10 s (it started); it wrote: $(cat "$out/stdout" "$out/stderr")" >&2
    failures=$((failures + 1))
    return
  fi
  wait "$child"
  local code=$?
  child=""
  local problems=""
  [ "$code" = 2 ] || problems+=" exit status $code, not 2;"
  grep -q "^usage: " "$out/stderr" || problems+=" no usage line;"
  if [ "$named" != - ] && ! grep -v "^usage: " "$out/stderr" | grep -qF -- "$named"; then
    problems+=" no line names '$named';"
  fi
  [ -s "$out/stdout" ] && problems+=" it wrote on standard output (it started);"
  if [ -n "$problems" ]; then
    echo "FAILED: $what:$problems it wrote:" >&2
    cat "$out/stdout" "$out/stderr" >&2
    failures=$((failures + 1))
  fi
}

# The update backend's port 0 asks for a free port. The files only need to be
# there: the command line is refused before any is read. A row that gives one
# option again with a path in a folder that does not exist leaves only that
# file missing.
touch "$out/cert.pem" "$out/key.pem" "$out/users"
missing="$out/no-such-folder"
backend=(--port-file "$out/port" --cert "$out/cert.pem" --key "$out/key.pem" --client-ca "$out/cert.pem"
  --script "$out/s" --record "$out/r")
token=(--cert "$out/cert.pem" --key "$out/key.pem" --signing-cert "$out/cert.pem" --signing-key "$out/key.pem"
  --users "$out/users" --service registry --issuer issuer --port-file "$out/port" --record "$out/r")
deployd=(--script "$out/s" --record "$out/r")

#     program               named          arguments
check sim_cloud_connector   -              --help
check sim_cloud_connector   "$wrapped"     "127.0.0.1:$wrapped"
check sim_cloud_connector   "127.0.0.1:x"  127.0.0.1:x
check sim_cloud_connector   "127.0.0.1"    127.0.0.1
check sim_health_connector  -              --help
check sim_health_connector  "$wrapped"     "127.0.0.1:$wrapped"
check sim_health_connector  "127.0.0.1:0"  127.0.0.1:0
check sim_health_connector  "abc"          127.0.0.1:abc
check sim_module            -              --help
check sim_module            "$wrapped"     "127.0.0.1:$wrapped" --routine 0x0332
check sim_module            "4712x"        127.0.0.1:4712x --routine 0x0332
check sim_vehicle_data      -              --help
check sim_vehicle_data      "$wrapped"     "$wrapped"
check sim_vehicle_data      "abc"          abc
check sim_vehicle_data      "-1"           -1 127.0.0.1
check sim_broker            -              --help
check sim_broker            "$wrapped"     --port "$wrapped"
check sim_broker            "abc"          --port abc
check sim_update_backend    -              --help
check sim_update_backend    "$wrapped"     --port "$wrapped" "${backend[@]}"
check sim_update_backend    "abc"          --port abc "${backend[@]}"
check sim_update_backend    "$missing/c"   "${backend[@]}" --cert "$missing/c"
check sim_update_backend    "$missing/k"   "${backend[@]}" --key "$missing/k"
check sim_update_backend    "$missing/ca"  "${backend[@]}" --client-ca "$missing/ca"
check sim_registry_token    "$missing/c"   "${token[@]}" --cert "$missing/c"
check sim_registry_token    "$missing/k"   "${token[@]}" --key "$missing/k"
check sim_registry_token    "$missing/sc"  "${token[@]}" --signing-cert "$missing/sc"
check sim_registry_token    "$missing/sk"  "${token[@]}" --signing-key "$missing/sk"
check sim_deployd           "$missing"     --socket "$missing/deployd.sock" "${deployd[@]}"
check carlink_example_c     -              --help
check carlink_example_c     "$wrapped"     127.0.0.1 "$wrapped"
check carlink_example_c     "abc"          127.0.0.1 abc
check carlink_example_c     "1881x"        127.0.0.1 1881x
check carlink_example_cpp   -              --help
check carlink_example_cpp   "$wrapped"     127.0.0.1 "$wrapped"
check carlink_example_cpp   "abc"          127.0.0.1 abc

[ "$failures" = 0 ] || exit 1
echo "every bad command line refused with the usage and exit status 2, nothing started"
