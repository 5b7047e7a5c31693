#!/bin/sh
# Runs one test with a secret store of its own: a private D-Bus session with gnome-keyring,
# unlocked with a throwaway password, in a throwaway home, so that no real keyring is touched.
# Where that cannot start, the test gets QtKeychain's plain-text fallback in the same home.
set -u
home="$(mktemp -d)"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    # The keyring goes with the session bus when the test ends.
    dbus-run-session -- sh -c '
        printf %s throwaway-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null \
            && PARVELIN_SECRET_STORE=service "$@"' sh "$@"
    status=$?
else
    PARVELIN_SECRET_STORE=insecure "$@"
    status=$?
fi
rm -rf "$home"
exit $status
