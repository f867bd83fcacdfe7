#!/usr/bin/env bash
# Benchmarks ZendralUpdate.exe under Wine against references measured in the same run:
# whole updates driven through its window (Open to the final box, commit included, and
# how long the window left a message unanswered), then the download routine, the update
# check and the start-up on their own. Prints a Markdown table and rewrites
# bench/RESULTS.md with it. Everything it builds, serves and writes stays in
# build/bench (BENCH_DIR); nginx, Xvfb and the Wine server it starts are stopped by
# their PIDs when it ends, however it ends. Takes about ten minutes.
#   BENCH_RUNS (3): runs per figure; BENCH_VARIANT_RUNS (3): runs per alternative;
#   BENCH_ONLY (job,downloads,check,startup): the parts to measure;
#   BENCH_JOB_CASES ('64 MB;1,000 files', say): only these updates through the window;
#   'deltas vs compressed, 4 MB/s link' and '..., loopback': a patch release laid out by
#   zendral-publish --gzip --deltas-from, by deltas and by compressed whole files;
#   'signed 512 MB' and 'signed 1,000 files' run that update with and without a key built
#   in, round by round (a key made here, in build/bench/keys, signs the releases);
#   BENCH_RESULTS (bench/RESULTS.md): the file to rewrite;
#   BENCH_PROFILE ('1,000 files;512 MB', say): instead of measuring, one update of each of
#   these cases under Wine's timestamped trace of BENCH_TRACE (+seh: the utility's
#   step marks, its debug output; add +wininet for the HTTP library's calls), summarized by
#   bench/trace_phases.py into build/bench/profile/summary.md;
#   BENCH_WINESERVER_DEBUG (1, say): the Wine server's own trace, at that level, of every
#   request each process makes to it, into build/bench/wineserver.log (to count what each
#   step of an update asks of the server, which all processes share);
#   BENCH_PORT: nginx's port (a free one by default; a fixed one spares rebuilding the
#   utility, which has the server's address built in, on the next run);
#   BENCH_APP: a ZendralUpdate.exe built earlier, for this BENCH_PORT, to measure instead
#   of the tree's (an earlier commit's, say, for a profile before and after a change).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-$root/build/bench}
runs=${BENCH_RUNS:-3}
variant_runs=${BENCH_VARIANT_RUNS:-3}
only=${BENCH_ONLY:-job,downloads,check,startup}
jobs=$(nproc)
started=$(date +%s)

bash "$root/scripts/setup.sh"
if ! command -v curl >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq curl >/dev/null
fi

mkdir -p "$work"
www=$work/www
prefix=$work/wineprefix
export WINEPREFIX=$prefix WINEDEBUG=-all

measure_pid=""
nginx_pid=""
link_pid=""
xvfb_pid=""
wineserver_pid=""
prefix_made=""

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    set +e
    stop_pid "$measure_pid"
    # The prefix's server ends every Wine process of this prefix, and itself.
    [ -n "$prefix_made" ] && bash "$root/tests/support/wine_prefix.sh" stop "$prefix"
    stop_pid "$wineserver_pid"
    stop_pid "$nginx_pid"
    stop_pid "$link_pid"
    stop_pid "$xvfb_pid"
    # The test files and downloads take gigabytes; the prefix stays for a look afterwards.
    rm -rf "$www" "$work/out" "$work/product" "$work/job"
    [ -d "$prefix/drive_c/users" ] && find "$prefix/drive_c/users" -path '*INetCache*' -type f ! -name '*.dat' -delete
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building the bench programs into $work/tools" >&2
cmake -S "$root/bench" -B "$work/tools" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release >"$work/tools-configure.log"
cmake --build "$work/tools" -j "$jobs" >"$work/tools-build.log" || {
    grep -E 'error' "$work/tools-build.log" | head -n 20 >&2
    exit 1
}

echo "== starting nginx on 127.0.0.1" >&2
mkdir -p "$work/nginx/tmp" "$www/dl"
port=""
for _ in 1 2 3; do
    port=${BENCH_PORT:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
    read -r link_port inner_port < <(python3 -c 'import socket
s, t = socket.socket(), socket.socket(); s.bind(("127.0.0.1", 0)); t.bind(("127.0.0.1", 0))
print(s.getsockname()[1], t.getsockname()[1])')
    sed -e "s/@PORT@/$port/" -e "s/@LINK_PORT@/$link_port/" -e "s/@INNER_PORT@/$inner_port/" \
        -e "s/@USER@/$(id -un)/" "$root/bench/nginx.conf" >"$work/nginx/nginx.conf"
    nginx -p "$work/" -c "$work/nginx/nginx.conf" </dev/null >>"$work/nginx/error.log" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$nginx_pid" 2>/dev/null && break
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""  # most likely the port was taken in between: another one
done
[ -n "$nginx_pid" ] || { tail -n 5 "$work/nginx/error.log" >&2; exit 1; }
# The 4 MB/s link of the compressed cases, between nginx and its inner server.
python3 "$root/bench/link.py" "$link_port" "$inner_port" 4194304 </dev/null >"$work/link.log" 2>&1 &
link_pid=$!
base_url=http://127.0.0.1:$port/

# ZendralUpdate.exe as the project builds it, in a configure of its own, and zdriver to
# work its window; another engineer may be in the middle of it, so a failed build
# leaves only its rows pending. The utility asks $base_url/job/, which the
# measurement points at one release after another.
echo "== building ZendralUpdate.exe and zdriver into $work/app" >&2
app=""
app_note=""
driver=""
if cmake -S "$root" -B "$work/app" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DUPDATE_SERVER_URL="${base_url}job/" >"$work/app-configure.log" 2>&1 &&
   cmake --build "$work/app" -j "$jobs" --target ZendralUpdate zdriver >"$work/app-build.log" 2>&1; then
    app=${BENCH_APP:-$work/app/ZendralUpdate.exe}
    driver=$(find "$work/app" -name zdriver.exe -print -quit)
else
    app_note="ZendralUpdate.exe did not build in this run (see build/bench/app-*.log): its rows are pending."
    echo "bench: $app_note" >&2
fi

# The signed cases: the same build with a key made here (never kept anywhere else), and
# zendral-publish to sign their releases with it.
app_signed=""
publish=""
sign_key=""
case ",$only,;${BENCH_JOB_CASES:-signed}" in
*,job,*\;*signed*|*,job,*\;*deltas*)
    if [ -n "$app" ]; then
        echo "== building zendral-publish, a bench key and the keyed ZendralUpdate.exe" >&2
        if cmake -S "$root" -B "$work/native" -DCMAKE_BUILD_TYPE=Release >"$work/native-configure.log" 2>&1 &&
           cmake --build "$work/native" -j "$jobs" --target zendral-publish >"$work/native-build.log" 2>&1; then
            publish=$work/native/tools/publish/zendral-publish
            if [ ! -f "$work/keys/bench.key" ] || [ ! -f "$work/keys/bench.pub" ]; then
                rm -rf "$work/keys"
                mkdir -p "$work/keys"
                "$publish" keygen "$work/keys/bench.key" "$work/keys/bench.pub" >&2
            fi
            sign_key=$work/keys/bench.key
            case "${BENCH_JOB_CASES:-signed}" in *signed*) want_signed=yes ;; *) want_signed="" ;; esac
            if [ -n "$want_signed" ] && cmake -S "$root" -B "$work/app-signed" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
                     -DCMAKE_BUILD_TYPE=Release -DUPDATE_SERVER_URL="${base_url}job/" \
                     -DUPDATE_PUBLIC_KEY="$work/keys/bench.pub" >"$work/app-signed-configure.log" 2>&1 &&
               cmake --build "$work/app-signed" -j "$jobs" --target ZendralUpdate >"$work/app-signed-build.log" 2>&1; then
                app_signed=$work/app-signed/ZendralUpdate.exe
            fi
        fi
        [ -n "$app_signed" ] || [ -z "$want_signed" ] || echo "bench: the keyed build did not succeed (see build/bench/native-*.log, app-signed-*.log): the signed rows are pending." >&2
    fi
    ;;
esac

echo "== writing the test files" >&2
dd if=/dev/urandom of="$www/dl/1M.bin" bs=1M count=1 status=none
dd if=/dev/urandom of="$www/dl/64M.bin" bs=1M count=64 status=none
case ",$only," in *,downloads,*) dd if=/dev/urandom of="$www/dl/1G.bin" bs=4M count=256 status=none ;; esac
# Manifests of N entries, none newer than the installed release 5.0. "walk" names a
# newer server release, so the check reads every entry; "uptodate" does not.
python3 - "$www" <<'EOF'
import os, sys
for kind, release in (("walk", "6.0"), ("uptodate", "5.0")):
    for entries in (10000, 100000):
        folder = os.path.join(sys.argv[1], "check-%s-%d" % (kind, entries), "files")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "version.txt"), "w", newline="") as f:
            f.write("%s\r\nZendral %s\r\n" % (release, release))
            for i in range(entries):
                f.write("data\\file%06d.dll\r\n%s\r\n" % (i, ("5.0", "4.9", "1.25", "0.5")[i % 4]))
            f.write("end\r\n0\r\n")
EOF

echo "== starting Xvfb" >&2
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=:$(cat "$work/display")

echo "== creating the Wine prefix $prefix" >&2
prefix_made=yes
bash "$root/tests/support/wine_prefix.sh" create "$prefix" >&2
# One server for the whole run, so that no measured start pays for starting it.
wineserver -f -p ${BENCH_WINESERVER_DEBUG:+-d$BENCH_WINESERVER_DEBUG} </dev/null >"$work/wineserver.log" 2>&1 &
wineserver_pid=$!
socket=/tmp/.wine-$(id -u)/$(printf 'server-%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")/socket
for _ in $(seq 100); do
    [ -S "$socket" ] && break
    kill -0 "$wineserver_pid" 2>/dev/null || { echo "bench: wineserver did not start" >&2; exit 1; }
    sleep 0.1
done

buffer_size=$(sed -nE 's/.*constexpr DWORD kBufferSize = ([^;]+);.*/\1/p' "$root/src/update/download/BodyWriter_win.cpp")
read -r -a variants <"$work/tools/buffer_variants.txt"

# The first programs of a new server session start Wine's services and desktop, which
# live on with the output handles they inherit: started here, they hold none that a
# measurement waits on.
minimal=$work/tools/MinimalWindow.exe
wine "$work/tools/bench_launch.exe" 30 "Bench Minimal Window" "Z:${minimal//\//\\}" </dev/null >/dev/null 2>&1 || true

echo "== measuring ($runs runs a figure)" >&2
# In the background, so that a signal to this script is handled at once, not after it.
python3 "$root/bench/measure.py" --base-url "$base_url" --work "$work" --www "$www" --tools "$work/tools" \
    --prefix "$prefix" --app "$app" --app-note "$app_note" --driver "$driver" --only "$only" --runs "$runs" --variant-runs "$variant_runs" \
    --app-signed "$app_signed" --publish "$publish" --sign-key "$sign_key" \
    --slow-runs 3 --buffer-variants "${variants[@]}" --buffer-size "$buffer_size" \
    --profile "${BENCH_PROFILE:-}" --profile-channels "${BENCH_TRACE:-+seh}" \
    --results "${BENCH_RESULTS:-$root/bench/RESULTS.md}" --command "bash scripts/bench.sh" --started "$started" &
measure_pid=$!
status=0
wait "$measure_pid" || status=$?
measure_pid=""
exit "$status"
