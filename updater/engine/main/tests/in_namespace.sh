#!/bin/sh
# Runs a program in network and mount namespaces of its own (as root), so the
# updater's fixed ports and paths belong to one test and tests can run side by
# side: loopback up, and empty tmpfs over /run/stramo, /run/podman and
# /data/stramo. A first argument --baseline=<path> is copied in as the
# vehicle's baseline file (a directory there stands in the file's place). The
# program keeps this script's process id, so a test's signals reach it directly.
set -e
[ -d /data/stramo ] || mkdir -p /data/stramo
exec unshare --net --mount sh -c '
  set -e
  ip link set lo up
  for d in /run/stramo /run/podman /data/stramo; do mkdir -p "$d"; mount -t tmpfs tmpfs "$d"; done
  mkdir -p /data/stramo/etc
  case "$1" in
    --baseline=*) cp -R "${1#--baseline=}" /data/stramo/etc/corvane_baseline_info.json; shift ;;
  esac
  exec "$@"' sh "$@"
