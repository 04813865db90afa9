#!/bin/sh
# Runs a command on a private session bus with a fresh, unlocked Secret Service
# (gnome-keyring) in a temporary home; the daemon is stopped by its pid afterwards.
# Used as the test launcher of the tests that need the real credential store.
if [ -z "$KV_SECRET_SERVICE_INNER" ]; then
  KV_SECRET_SERVICE_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
unset KV_SECRET_SERVICE_INNER DISPLAY WAYLAND_DISPLAY
home=$(mktemp -d "${TMPDIR:-/tmp}/kv-keyring-XXXXXX")
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The empty line is the login password; without its line feed no login collection is made.
echo | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  i=$((i + 1))
  if [ "$i" -gt 200 ]; then echo "with_secret_service: no Secret Service on the bus" >&2; break; fi
  sleep 0.025
done
export KV_SECRET_SERVICE=1
"$@"
rc=$?
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
rm -rf "$home"
exit $rc
