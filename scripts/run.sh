#!/usr/bin/env bash
# Builds the utility against a local sample update server and runs it under Wine, with
# the sample's older release installed in C:\Zendral. The build carries a throwaway
# public key, and zendral-publish signs the sample release with its private key. On a
# display the window is yours to use; without one the same update is driven headless
# under Xvfb, each message is printed and each step saved as a PNG in the build folder.
#   BUILD_DIR   build root (default: build); this uses BUILD_DIR/run
#   ZU_RUN_PORT port of the sample server (default: 8642)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/run
port=${ZU_RUN_PORT:-8642}
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
driver=$build/tools/driver/zdriver.exe
shots=$build/screenshots

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Runs zdriver and prints what it printed. Its output goes through a file: a pipe
# would be held open by any Wine service the driver happens to start.
drive() {
    if ! wine "$driver" "$@" </dev/null >"$build/zdriver.out" 2>"$build/zdriver.err"; then
        echo "run: zdriver $*: $(cat "$build/zdriver.err")" >&2
        return 1
    fi
    cat "$build/zdriver.out"
}

# Saves a picture of `which` (main, message, dialog or screen) as shots/NAME.png.
shot() {
    local name=$1 which=$2
    drive screenshot "$(winpath "$shots/$name.bmp")" "$which" >/dev/null
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import pictures; pictures.bmp_to_png(sys.argv[2], sys.argv[3])' \
        "$root/tests/e2e" "$shots/$name.bmp" "$shots/$name.png"
    rm -f "$shots/$name.bmp"
    echo "    picture: $shots/$name.png"
}

# One whole update through the window, as a user would do it; runs under xvfb-run.
drive_update() {
    rm -rf "$shots"
    mkdir -p "$shots"
    (cd "$build" && exec wine ./ZendralUpdate.exe </dev/null >/dev/null 2>&1) &
    local app=$!
    trap 'kill "${app:-}" 2>/dev/null || true' EXIT
    drive wait-window 60 >/dev/null
    echo "The window is up."
    shot 1-start main
    echo "Pressing \"Check For Updates\"."
    drive click CheckMe
    echo "  message: $(drive wait-message 30)"
    shot 2-locate screen
    drive answer-message
    drive dialog-info 30 >/dev/null
    echo "Choosing C:\\Zendral\\version.txt in the open-file dialog."
    shot 3-dialog screen
    drive dialog-choose 'C:\Zendral\version.txt' >/dev/null
    echo "  message: $(drive wait-message 120)"
    shot 4-updated screen
    drive answer-message
    echo "  labels: $(drive labels)"
    shot 5-after main
    echo "Pressing \"Finish\"."
    drive click FinishUp
    drive wait-exit 30
    wait "$app" || true
    trap - EXIT
}

if [ "${1:-}" = "--drive" ]; then
    drive_update
    exit 0
fi

bash "$root/scripts/setup.sh"
mkdir -p "$build"

echo "== building zendral-publish and a throwaway key pair in $build/keys"
if ! { cmake -S "$root" -B "$build/native" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build/native" -j "$(nproc)" --target zendral-publish; } >"$build/build-native.log" 2>&1; then
    grep -E 'error|Error' "$build/build-native.log" | head -n 40 || tail -n 40 "$build/build-native.log"
    exit 1
fi
publish=$build/native/tools/publish/zendral-publish
if [ ! -f "$build/keys/release.key" ] || [ ! -f "$build/keys/release.pub" ]; then
    rm -rf "$build/keys"
    mkdir -p "$build/keys"
    "$publish" keygen "$build/keys/release.key" "$build/keys/release.pub"
fi

echo "== signing the sample release (sample/www) into $build/www"
rm -rf "$build/www"
cp -r "$root/sample/www" "$build/www"
"$publish" sign "$build/keys/release.key" "$build/www"
"$publish" verify "$build/keys/release.pub" "$build/www" || exit 1

echo "== building ZendralUpdate.exe for http://127.0.0.1:$port/ in $build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
             -DCMAKE_BUILD_TYPE=Release -DUPDATE_SERVER_URL="http://127.0.0.1:$port/" \
             -DUPDATE_PUBLIC_KEY="$build/keys/release.pub" &&
       cmake --build "$build" -j "$(nproc)" --target ZendralUpdate zdriver; } >"$build/build.log" 2>&1; then
    grep -E 'error|Error' "$build/build.log" | head -n 40 || tail -n 40 "$build/build.log"
    exit 1
fi

server=
stop_all() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    wineserver -k 2>/dev/null || true
}
trap stop_all EXIT

echo "== starting the sample update server ($build/www) on 127.0.0.1:$port"
rm -f "$build/server.ready"
python3 "$root/tests/support/update_server.py" --root "$build/www" --http-port "$port" \
    --ready-file "$build/server.ready" --log "$build/server.log" </dev/null &
server=$!
for _ in $(seq 100); do
    [ -f "$build/server.ready" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "run: the sample server did not start; is port $port taken? (ZU_RUN_PORT picks another)" >&2
        exit 1
    fi
    sleep 0.1
done
[ -f "$build/server.ready" ] || { echo "run: the sample server did not start" >&2; exit 1; }

echo "== installing the sample's release 2.0 in C:\\Zendral ($WINEPREFIX)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    bash "$root/tests/support/wine_prefix.sh" create "$WINEPREFIX" >/dev/null
fi
rm -rf "$WINEPREFIX/drive_c/Zendral"
cp -r "$root/sample/installed" "$WINEPREFIX/drive_c/Zendral"

if [ -n "${DISPLAY:-}" ]; then
    # On a real desktop the window manager frames the windows.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d Y /f >/dev/null 2>&1
    echo "== starting ZendralUpdate.exe on $DISPLAY"
    echo "   Press \"Check For Updates\", then open version.txt in C:\\Zendral (the dialog starts there)."
    (cd "$build" && exec wine ./ZendralUpdate.exe) || true
else
    # Without a window manager Wine waits after each dialog unless windows are unmanaged.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    # A Wine session begun without a display can't show windows: let it end first.
    wineserver -w
    echo "== no display: driving one update headless under Xvfb"
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --drive
fi

echo "== C:\\Zendral now"
installed=$WINEPREFIX/drive_c/Zendral
echo "   release $(head -n 1 "$installed/version.txt" | tr -d '\r')"
(cd "$root/sample/www/files/updates" && find . -type f | sort) | while read -r file; do
    file=${file#./}
    if cmp -s "$installed/$file" "$root/sample/installed/$file"; then
        echo "   $file: unchanged"
    elif cmp -s "$installed/$file" "$root/sample/www/files/updates/$file"; then
        echo "   $file: updated from the server"
    else
        echo "   $file: differs from both releases"
    fi
done
