#!/bin/sh
# Runs a program beside a mock desktop notification service (python3-dbusmock's
# notification_daemon template, with body markup and actions). Run it inside dbus-run-session.
set -eu
/usr/bin/python3 -m dbusmock --template notification_daemon \
  -p '{"capabilities":"body body-markup actions"}' >/dev/null 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null || true' EXIT
gdbus wait --session --timeout 30 org.freedesktop.Notifications
"$@"
