#!/bin/sh
# Runs one test with a secret store of its own: a private D-Bus session with gnome-keyring,
# unlocked with a throwaway password, in a throwaway home, so that no real keyring is touched.
# Where that cannot start, the test gets QtKeychain's plain-text fallback in the same home.
set -u
home="$(mktemp -d)"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null \
    && command -v dbus-send >/dev/null; then
    dbus-run-session -- sh -c '
        # In the foreground, so that it is ended with the test: a daemonized keyring outlives
        # its session bus.
        printf %s throwaway-keyring-password \
            | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
        keyring=$!
        # Until it owns its name on the bus; asked before, the bus would start a second one,
        # locked.
        tries=0
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
                | grep -q "boolean true"; do
            tries=$((tries + 1))
            [ "$tries" -gt 100 ] && break
            sleep 0.1
        done
        PARVELIN_SECRET_STORE=service "$@"
        status=$?
        kill "$keyring" 2>/dev/null
        wait "$keyring" 2>/dev/null
        exit "$status"' sh "$@"
    status=$?
else
    PARVELIN_SECRET_STORE=insecure "$@"
    status=$?
fi
rm -rf "$home"
exit $status
