#!/usr/bin/env bash
# Serves one large file with ferrybox-share and with nginx (the anchor) on loopback and compares
# single-client throughput, 32-client aggregate throughput, peak server RSS, and the lateness of
# ferrybox-share's main-loop timer while 32 clients download. See bench/README.md.
set -Eeuo pipefail
trap 'echo "serve_bench: FAIL: unexpected error (exit $?) at line $LINENO" >&2' ERR

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${FERRYBOX_SHARE:-$ROOT/build/dev/bin/ferrybox-share}
ROUNDS=5
SIZE_MIB=2048
CLIENTS=32
RANGE_MIB=256 # 32 whole 2 GiB copies take minutes per round here; 0 = whole file
MAX_TIME=600 # seconds a single curl may take before it is counted as failed

GOAL_SINGLE=0.9    # ferrybox/nginx, at least
GOAL_AGG=1.0       # ferrybox/nginx, at least
GOAL_P99_MS=3      # main-loop lateness p99 under load, at most

usage() {
    cat <<EOF
usage: $0 [--quick] [--rounds N] [--size-mib N] [--range-mib N] [--clients N] [--bin PATH]
  --quick        smoke run: 1 round, 256 MiB file, 32 MiB ranges
  --rounds N     rounds per figure, reported as medians (default $ROUNDS)
  --size-mib N   size of the served file (default $SIZE_MIB)
  --range-mib N  bytes each concurrent client fetches; 0 = the whole file (default $RANGE_MIB)
  --clients N    concurrent clients (default $CLIENTS)
  --bin PATH     ferrybox-share binary (default \$FERRYBOX_SHARE or build/dev)
EOF
}

die() { echo "serve_bench: FAIL: $*" >&2; exit 1; }
value() { (($# >= 2)) || die "$1 wants a value"; }

for a; do
    if [[ $a == --quick ]]; then ROUNDS=1 SIZE_MIB=256 RANGE_MIB=32; fi # other flags still apply
done
while (($#)); do
    case $1 in
    --quick) ;;
    --rounds) value "$@"; ROUNDS=$2; shift ;;
    --size-mib) value "$@"; SIZE_MIB=$2; shift ;;
    --range-mib) value "$@"; RANGE_MIB=$2; shift ;;
    --clients) value "$@"; CLIENTS=$2; shift ;;
    --bin) value "$@"; BIN=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
    shift
done

for n in ROUNDS SIZE_MIB RANGE_MIB CLIENTS; do
    [[ ${!n} =~ ^(0|[1-9][0-9]*)$ ]] || die "$n wants a whole number, got '${!n}'"
done
((ROUNDS >= 1 && CLIENTS >= 1 && SIZE_MIB >= 1)) || die "rounds, clients and size must be at least 1"
((RANGE_MIB == 0)) && RANGE_MIB=$SIZE_MIB
((RANGE_MIB <= SIZE_MIB)) || die "--range-mib ($RANGE_MIB) is larger than the file ($SIZE_MIB MiB)"
[[ -x $BIN ]] || die "no ferrybox-share at $BIN; build it with: nice -n 10 cmake --build $ROOT/build/dev --target ferrybox-share -j1"
for tool in curl nginx ip ps; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install curl nginx-light iproute2 procps)"
done

# ferrybox-share listens on every interface; a private network namespace with only loopback up
# keeps both servers and all traffic on this machine's loopback.
if [[ ${FERRYBOX_BENCH_NETNS:-} != 1 ]]; then
    ns=(--net)
    ((EUID == 0)) || ns+=(--map-root-user)
    unshare "${ns[@]}" true 2>/dev/null || die "cannot create a private network namespace (unshare ${ns[*]})"
    FERRYBOX_BENCH_NETNS=1 exec unshare "${ns[@]}" -- "$BASH" "${BASH_SOURCE[0]}" --bin "$BIN" \
        --rounds "$ROUNDS" --size-mib "$SIZE_MIB" --range-mib "$RANGE_MIB" --clients "$CLIENTS"
fi
ip link set lo up

SIZE=$((SIZE_MIB * 1048576))
RANGE=$((RANGE_MIB * 1048576))
HZ=$(getconf CLK_TCK)
NGINX_PORT=18080 # the namespace is private, so any port is free

free_mib=$(df --output=avail -B1M "${TMPDIR:-/tmp}" | tail -1)
((free_mib > SIZE_MIB + 256)) || die "need $((SIZE_MIB + 256)) MiB free in ${TMPDIR:-/tmp}, have $free_mib"
T=$(mktemp -d "${TMPDIR:-/tmp}/ferrybox-bench.XXXXXX")

SERVER_PIDS=()
CLIENT_GROUP=
cleanup() {
    local p
    if [[ -n $CLIENT_GROUP ]]; then
        # the curls first, so their group shell still reaps them
        if [[ -f $T/clients/pids ]]; then
            while read -r p; do kill "$p" 2>/dev/null || true; done <"$T/clients/pids"
        fi
        sleep 0.2
        kill "$CLIENT_GROUP" 2>/dev/null || true
    fi
    for p in "${SERVER_PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${SERVER_PIDS[@]}" $CLIENT_GROUP; do wait "$p" 2>/dev/null || true; done
    rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- helpers -------------------------------------------------------------------------------

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
calc() { awk "BEGIN {printf \"$1\", $2}"; }
mibs() { calc '%.0f' "$1 / 1048576"; }

# utime+stime of the given processes, in clock ticks
cpu_ticks() {
    local p s sum=0 f
    for p; do
        s=$(<"/proc/$p/stat")
        read -ra f <<<"${s##*) }"
        sum=$((sum + f[11] + f[12]))
    done
    echo "$sum"
}

# utime+stime of a process's main thread, in clock ticks
main_thread_ticks() {
    local s f
    s=$(<"/proc/$1/task/$1/stat")
    read -ra f <<<"${s##*) }"
    echo $((f[11] + f[12]))
}

# busy ticks of the whole machine (all users), from /proc/stat
machine_busy() {
    local _ user nice system irq softirq steal
    read -r _ user nice system _ _ irq softirq steal _ </proc/stat
    echo $((user + nice + system + irq + softirq + steal))
}

# children's user+sys seconds from the output of `times`
times_seconds() {
    sed -n 2p "$1" | tr 'ms' '  ' | awk '{print $1 * 60 + $2 + $3 * 60 + $4}'
}

# Starts ferrybox-share on the bench file; sets FB_PID and FB_URL. Extra args are env assignments.
start_ferrybox() {
    FB_N=$((${FB_N:-0} + 1))
    local out=$T/ferrybox.$FB_N.out err=$T/ferrybox.$FB_N.err i link=
    : >"$out" # exists before the child opens it, for the polling below
    env "$@" "$BIN" "$T/www/big.bin" >"$out" 2>"$err" &
    FB_PID=$!
    SERVER_PIDS+=("$FB_PID")
    for ((i = 0; i < 100; i++)); do
        link=$(sed -n 's/^Local link: //p' "$out")
        [[ -n $link ]] && break
        kill -0 "$FB_PID" 2>/dev/null || die "ferrybox-share exited at start: $(cat "$err")"
        sleep 0.1
    done
    [[ -n $link ]] || die "ferrybox-share printed no local link within 10 s"
    FB_URL=${link}f/0/big.bin
}

stop_server() {
    kill -TERM "$1"
    wait "$1" || true
    local keep=() p
    for p in "${SERVER_PIDS[@]}"; do [[ $p == "$1" ]] || keep+=("$p"); done
    SERVER_PIDS=("${keep[@]}")
}

start_nginx() {
    local d=$T/nginx i
    mkdir -p "$d/tmp"
    local user_line=
    ((EUID == 0)) && user_line="user $(id -un) $(id -gn);" # else workers drop to nobody
    cat >"$d/nginx.conf" <<EOF
$user_line
worker_processes auto;
daemon off;
pid $d/nginx.pid;
error_log $d/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $d/tmp;
    proxy_temp_path $d/tmp;
    fastcgi_temp_path $d/tmp;
    uwsgi_temp_path $d/tmp;
    scgi_temp_path $d/tmp;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $T/www;
    }
}
EOF
    nginx -p "$d/" -c "$d/nginx.conf" -e "$d/error.log" &
    NG_PID=$!
    SERVER_PIDS+=("$NG_PID")
    NG_URL=http://127.0.0.1:$NGINX_PORT/big.bin
    for ((i = 0; i < 100; i++)); do
        curl -s -o /dev/null -r 0-0 "$NG_URL" && break
        kill -0 "$NG_PID" 2>/dev/null || die "nginx exited at start: $(cat "$d/error.log")"
        sleep 0.1
    done
    local workers
    read -ra workers <<<"$(ps -o pid= --ppid "$NG_PID" | tr '\n' ' ')"
    NG_PIDS=("$NG_PID" "${workers[@]}")
    ((${#NG_PIDS[@]} > 1)) || die "nginx started no workers"
}

# Whole-file download plus a content check of one MiB in the middle; also warms the server.
check_server() {
    local name=$1 url=$2 off=$((SIZE / 2 / 1048576 * 1048576)) r
    r=$(curl -s -o /dev/null --max-time "$MAX_TIME" -w '%{http_code} %{size_download}' "$url") || true
    [[ $r == "200 $SIZE" ]] || die "$name: whole-file download gave '$r', want '200 $SIZE'"
    cmp -s <(curl -s --max-time 30 -r "$off-$((off + 1048575))" "$url") \
        <(tail -c +$((off + 1)) "$T/www/big.bin" | head -c 1048576) ||
        die "$name: bytes at offset $off differ from the file"
}

# Runs COUNT concurrent curls against URL, each fetching LEN bytes (the whole file when
# LEN == SIZE), while tracking the server processes PIDS. Fails the bench on any incomplete
# download. Sets R_SPEED (bytes/s: curl's own for one client, total/wall for several),
# R_WALL, R_HWM_KIB, R_SRV_CPU, R_CLI_CPU, R_MACH_CPU (percent of one core).
run_clients() {
    local name=$1 url=$2 count=$3 len=$4
    shift 4
    local pids=("$@") dir=$T/clients p i
    rm -rf "$dir"
    mkdir -p "$dir"
    for p in "${pids[@]}"; do echo 5 >"/proc/$p/clear_refs"; done # resets VmHWM
    local srv0 mach0 t0 t1
    srv0=$(cpu_ticks "${pids[@]}")
    mach0=$(machine_busy)
    t0=$EPOCHREALTIME
    (
        cpids=()
        for ((i = 0; i < count; i++)); do
            rargs=()
            if ((len < SIZE)); then
                off=0
                ((count > 1)) && off=$(((SIZE - len) * i / (count - 1) / 4096 * 4096))
                rargs=(-r "$off-$((off + len - 1))")
            fi
            curl -s -S -o /dev/null --connect-timeout 5 --max-time "$MAX_TIME" "${rargs[@]}" \
                -w '%{http_code} %{size_download} %{speed_download}\n' "$url" >"$dir/$i.out" 2>"$dir/$i.err" &
            cpids+=($!)
            echo $! >>"$dir/pids"
        done
        for ((i = 0; i < count; i++)); do
            rc=0
            wait "${cpids[i]}" || rc=$?
            echo "$rc" >"$dir/$i.rc"
        done
        times >"$dir/times"
    ) &
    CLIENT_GROUP=$!
    wait "$CLIENT_GROUP" || die "$name: client group failed"
    CLIENT_GROUP=
    t1=$EPOCHREALTIME
    local srv1 mach1
    srv1=$(cpu_ticks "${pids[@]}")
    mach1=$(machine_busy)

    local want_code=206 total=0 code got speed
    ((len == SIZE)) && want_code=200
    for ((i = 0; i < count; i++)); do
        read -r code got speed <"$dir/$i.out" || true
        if [[ $(<"$dir/$i.rc") != 0 || $code != "$want_code" || $got != "$len" ]]; then
            die "$name: download $((i + 1))/$count incomplete: curl exit $(<"$dir/$i.rc"), HTTP ${code:-none}, ${got:-0} of $len bytes $(head -c 200 "$dir/$i.err")"
        fi
        total=$((total + got))
    done
    R_WALL=$(calc '%.3f' "$t1 - $t0")
    if ((count == 1)); then R_SPEED=$speed; else R_SPEED=$(calc '%.0f' "$total / $R_WALL"); fi
    R_HWM_KIB=0
    for p in "${pids[@]}"; do
        R_HWM_KIB=$((R_HWM_KIB + $(awk '/^VmHWM/ {print $2}' "/proc/$p/status")))
    done
    R_SRV_CPU=$(calc '%.0f' "($srv1 - $srv0) / $HZ / $R_WALL * 100")
    R_CLI_CPU=$(calc '%.0f' "$(times_seconds "$dir/times") / $R_WALL * 100")
    R_MACH_CPU=$(calc '%.0f' "($mach1 - $mach0) / $HZ / $R_WALL * 100")
}

# One dedicated ferrybox-share with the loop probe: MODE is "load" (COUNT clients) or "idle"
# (sleeps IDLE_S). Sets P_LINE to the probe's line and, under load,
# P_MAIN_CPU to the main thread's share of one core.
probe_round() {
    local mode=$1 idle_s=${2:-0} pf=$T/probe.$1
    rm -f "$pf"
    start_ferrybox FERRYBOX_LOOP_PROBE="$pf"
    if [[ $mode == load ]]; then
        local m0
        m0=$(main_thread_ticks "$FB_PID")
        run_clients "ferrybox (probe)" "$FB_URL" "$CLIENTS" "$RANGE" "$FB_PID"
        P_MAIN_CPU=$(calc '%.0f' "($(main_thread_ticks "$FB_PID") - $m0) / $HZ / $R_WALL * 100")
    else
        sleep "$idle_s"
    fi
    stop_server "$FB_PID"
    [[ -s $pf ]] || die "ferrybox-share wrote no loop probe line to $pf"
    P_LINE=$(<"$pf")
    [[ $P_LINE =~ ^p50_ms\ [0-9.]+\ p99_ms\ [0-9.]+\ max_ms\ [0-9.]+\ samples\ [0-9]+ ]] ||
        die "unexpected loop probe line: $P_LINE"
}
probe_field() { awk -v k="$2" '{for (i = 1; i < NF; i++) if ($i == k) print $(i+1)}' <<<"$1"; }

# --- setup ---------------------------------------------------------------------------------

if ((RANGE == SIZE)); then
    multi_desc="$CLIENTS clients x whole $SIZE_MIB MiB file"
else
    multi_desc="$CLIENTS clients x $RANGE_MIB MiB ranges of the $SIZE_MIB MiB file (ranged, not whole: same ranges for both servers)"
fi
echo "serve_bench: $ROUNDS round(s); file $SIZE_MIB MiB; concurrent: $multi_desc"
echo "ferrybox-share: $BIN"
echo "anchor: $(nginx -v 2>&1) (sendfile on, tcp_nopush on)"
echo "temp: $T; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$T/www"
# each MiB starts with its own index, so a wrong offset shows in the content check
head -c 1048576 /dev/urandom >"$T/block"
for ((i = 0; i < SIZE_MIB; i++)); do
    printf '%016d' "$i"
    tail -c +17 "$T/block"
done >"$T/www/big.bin"
rm -f "$T/block"
[[ $(stat -c %s "$T/www/big.bin") == "$SIZE" ]] || die "could not write the $SIZE_MIB MiB file"
cat "$T/www/big.bin" >/dev/null
command -v fincore >/dev/null && echo "page cache: $(fincore -n -o RES "$T/www/big.bin" | tr -d ' ') of $SIZE_MIB MiB file resident"

start_ferrybox
MAIN_PID=$FB_PID MAIN_URL=$FB_URL # the probe rounds start their own
start_nginx
check_server ferrybox "$MAIN_URL"
check_server nginx "$NG_URL"
echo

# --- rounds --------------------------------------------------------------------------------

declare -a S_FB S_NG S_RATIO A_FB A_NG A_RATIO M_FB M_NG L50 L99 LMAX I50 I99 IMAX
declare -a MAIN_A CPU_S_FB CPU_S_NG CPU_C_S_FB CPU_C_S_NG CPU_A_FB CPU_A_NG CPU_C_A_FB CPU_C_A_NG MACH_A
cpu_note() { echo "cpu server ${R_SRV_CPU}% clients ${R_CLI_CPU}% machine ${R_MACH_CPU}%"; }

for ((r = 1; r <= ROUNDS; r++)); do
    echo "round $r/$ROUNDS"
    # alternate who goes first so drift in the machine's load hits both alike
    order=(ferrybox nginx)
    ((r % 2 == 0)) && order=(nginx ferrybox)

    for s in "${order[@]}"; do
        if [[ $s == ferrybox ]]; then
            run_clients ferrybox "$MAIN_URL" 1 "$SIZE" "$MAIN_PID"
            S_FB+=("$R_SPEED"); CPU_S_FB+=("$R_SRV_CPU"); CPU_C_S_FB+=("$R_CLI_CPU")
        else
            run_clients nginx "$NG_URL" 1 "$SIZE" "${NG_PIDS[@]}"
            S_NG+=("$R_SPEED"); CPU_S_NG+=("$R_SRV_CPU"); CPU_C_S_NG+=("$R_CLI_CPU")
        fi
        printf '  single   %-8s %6s MiB/s  %s\n' "$s" "$(mibs "$R_SPEED")" "$(cpu_note)"
    done
    S_RATIO+=("$(calc '%.4f' "${S_FB[-1]} / ${S_NG[-1]}")")

    for s in "${order[@]}"; do
        if [[ $s == ferrybox ]]; then
            run_clients ferrybox "$MAIN_URL" "$CLIENTS" "$RANGE" "$MAIN_PID"
            A_FB+=("$R_SPEED"); M_FB+=("$R_HWM_KIB"); CPU_A_FB+=("$R_SRV_CPU"); CPU_C_A_FB+=("$R_CLI_CPU")
        else
            run_clients nginx "$NG_URL" "$CLIENTS" "$RANGE" "${NG_PIDS[@]}"
            A_NG+=("$R_SPEED"); M_NG+=("$R_HWM_KIB"); CPU_A_NG+=("$R_SRV_CPU"); CPU_C_A_NG+=("$R_CLI_CPU")
        fi
        MACH_A+=("$R_MACH_CPU")
        printf '  %-8s %-8s %6s MiB/s in %6.2f s, peak RSS %6.1f MiB  %s\n' "${CLIENTS}x" "$s" \
            "$(mibs "$R_SPEED")" "$R_WALL" "$(calc '%.1f' "$R_HWM_KIB / 1024")" "$(cpu_note)"
    done
    A_RATIO+=("$(calc '%.4f' "${A_FB[-1]} / ${A_NG[-1]}")")

    # the idle anchor gets as long as the loaded round took
    probe_round load
    load_line=$P_LINE load_wall=$R_WALL
    printf '  probe    loaded  %s  (%s MiB/s, %s, main thread %s%%)\n' "$load_line" "$(mibs "$R_SPEED")" \
        "$(cpu_note)" "$P_MAIN_CPU"
    MAIN_A+=("$P_MAIN_CPU")
    probe_round idle "$load_wall"
    printf '  probe    idle    %s\n' "$P_LINE"
    L50+=("$(probe_field "$load_line" p50_ms)"); L99+=("$(probe_field "$load_line" p99_ms)")
    LMAX+=("$(probe_field "$load_line" max_ms)")
    I50+=("$(probe_field "$P_LINE" p50_ms)"); I99+=("$(probe_field "$P_LINE" p99_ms)")
    IMAX+=("$(probe_field "$P_LINE" max_ms)")
done

stop_server "$MAIN_PID"
stop_server "$NG_PID"

# --- summary -------------------------------------------------------------------------------

verdict() { # value op goal
    if awk "BEGIN {exit !($1 $2 $3)}"; then echo PASS; else echo MISS; fi
}
row() { printf '%-34s %14s %22s %8s %9s  %s\n' "$@"; }

s_fb=$(median "${S_FB[@]}") s_ng=$(median "${S_NG[@]}") s_ratio=$(median "${S_RATIO[@]}")
a_fb=$(median "${A_FB[@]}") a_ng=$(median "${A_NG[@]}") a_ratio=$(median "${A_RATIO[@]}")
m_fb=$(median "${M_FB[@]}") m_ng=$(median "${M_NG[@]}")
l50=$(median "${L50[@]}") l99=$(median "${L99[@]}") lmax=$(median "${LMAX[@]}")
i50=$(median "${I50[@]}") i99=$(median "${I99[@]}") imax=$(median "${IMAX[@]}")
lat_ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.1f", a / b; else print "-"}'; }

echo
echo "== summary: medians of $ROUNDS round(s); ratios are medians of the per-round ferrybox/anchor ratios =="
echo "   concurrent rounds: $multi_desc"
row "figure" "ferrybox" "anchor" "ratio" "goal" "result"
row "single-client throughput" "$(mibs "$s_fb") MiB/s" "$(mibs "$s_ng") MiB/s nginx" \
    "$(calc '%.2f' "$s_ratio")" ">= $GOAL_SINGLE" "$(verdict "$s_ratio" '>=' "$GOAL_SINGLE")"
row "${CLIENTS}-client aggregate throughput" "$(mibs "$a_fb") MiB/s" "$(mibs "$a_ng") MiB/s nginx" \
    "$(calc '%.2f' "$a_ratio")" ">= $GOAL_AGG" "$(verdict "$a_ratio" '>=' "$GOAL_AGG")"
row "peak RSS, ${CLIENTS} clients" "$(calc '%.1f' "$m_fb / 1024") MiB" \
    "$(calc '%.1f' "$m_ng / 1024") MiB nginx" "$(calc '%.2f' "$m_fb / $m_ng")" "-" "-"
row "loop lateness p50, ${CLIENTS} clients" "$l50 ms" "$i50 ms idle" "$(lat_ratio "$l50" "$i50")" "-" "-"
p99_verdict=$(verdict "$l99" '<=' "$GOAL_P99_MS")
noisy=0
if [[ $(verdict "$i99" '<=' "$GOAL_P99_MS") == MISS ]]; then noisy=1 p99_verdict+="*"; fi
row "loop lateness p99, ${CLIENTS} clients" "$l99 ms" "$i99 ms idle" "$(lat_ratio "$l99" "$i99")" \
    "<= $GOAL_P99_MS ms" "$p99_verdict"
row "loop lateness max, ${CLIENTS} clients" "$lmax ms" "$imax ms idle" "$(lat_ratio "$lmax" "$imax")" "-" "-"
echo "cpu (median % of one core; machine = all users, $(nproc) cores = $(($(nproc) * 100))%):"
echo "   single:     ferrybox server $(median "${CPU_S_FB[@]}")% clients $(median "${CPU_C_S_FB[@]}")% | nginx server $(median "${CPU_S_NG[@]}")% clients $(median "${CPU_C_S_NG[@]}")%"
echo "   ${CLIENTS} clients: ferrybox server $(median "${CPU_A_FB[@]}")% clients $(median "${CPU_C_A_FB[@]}")% | nginx server $(median "${CPU_A_NG[@]}")% clients $(median "${CPU_C_A_NG[@]}")% | machine $(median "${MACH_A[@]}")%"
echo "   ferrybox main thread while ${CLIENTS} clients download: $(median "${MAIN_A[@]}")%"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((noisy)); then
    echo "* the idle anchor's p99 is over the goal too: other load on the machine delays the timer, so this"
    echo "  verdict says little about ferrybox-share; rerun when the machine is quieter."
fi
