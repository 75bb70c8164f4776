#!/bin/sh
# Runs a test program against a private, unlocked Secret Service: its own session bus and a
# gnome-keyring whose keyring lives in a temporary home folder that is removed afterwards.
set -eu
if [ "$#" -eq 0 ]; then
    echo "usage: $0 program [args...]" >&2
    exit 2
fi
# Without the tools the tests cannot run: a skip (CTest's code 77), but a failure under CI.
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed: the Secret Service tests cannot run" >&2
        case "${CI:-}" in "" | 0 | false) exit 77 ;; *) exit 1 ;; esac
    fi
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qlr-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 700 "$tmp/run"
export HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/.local/share" \
    XDG_CONFIG_HOME="$tmp/.config" XDG_CACHE_HOME="$tmp/.cache" QLR_TEST_KEYRING=1
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
status=0
dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    "$@"' sh "$@" || status=$?
exit "$status"
