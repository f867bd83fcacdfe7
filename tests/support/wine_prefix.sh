#!/usr/bin/env bash
# Makes a fresh Wine prefix for one test run:  wine_prefix.sh create|stop PREFIX
# Without a window manager Wine waits after every dialog closes; unmanaged windows
# take that wait away. Crash dialogs would hang a run with nobody to answer them.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all

case "$action" in
create)
    [ -n "$WINEPREFIX" ] && [ "$WINEPREFIX" != "/" ] || exit 2
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # No Mono or Gecko: there is nothing to fetch them from, and nothing here needs them.
    WINEDLLOVERRIDES="mscoree,mshtml=d" wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    echo "wine prefix ready: $WINEPREFIX"
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
*)
    echo "usage: $0 create|stop PREFIX" >&2
    exit 2
    ;;
esac
