#!/usr/bin/env bash
# The tunnel library's Schannel client at work, beyond compiling: tests/tunnel/schannel_check_win.cpp,
# built with mingw-w64 from the library's own TLS sources, runs under wine (whose Schannel sits
# on GnuTLS) against an OpenSSL server on loopback (tests/tunnel/tls_peer.py) with a test CA.
# Given a ferrybox-relay binary (scripts/check-windows-tls.sh build/x/bin/ferrybox-relay), it also
# builds ventra.dll and has tests/tunnel/ventra_relay_check_win.cpp register through it with that
# relay: over TLS with the test CA, no link without it, plain TCP to a relay without a certificate.
# Optional: exits 77 (skipped) without wine (Debian: wine64), mingw-w64, openssl or python3.
set -euo pipefail
relay_binary=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
wine=$(command -v wine64 || command -v wine || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
for tool in "$cxx" openssl python3; do
  command -v "$tool" >/dev/null || { echo "check-windows-tls: SKIP, no $tool"; exit 77; }
done
[ -n "$wine" ] || { echo "check-windows-tls: SKIP, no wine (Debian: wine64)"; exit 77; }
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

out=$(mktemp -d)
peer=
relay=
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null
  [ -n "$relay" ] && kill "$relay" 2>/dev/null
  WINEPREFIX="$out/prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$out/inc"
ln -s /usr/include/nlohmann "$out/inc/nlohmann"
ln -s /usr/include/boost "$out/inc/boost"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra -Werror -DBOOST_ASIO_NO_DEPRECATED -D_WIN32_WINNT=0x0602 \
  -Isrc/tunnel -isystem "$out/inc" -o "$out/schannel_check.exe" tests/tunnel/schannel_check_win.cpp \
  src/tunnel/tls_client_win.cpp src/tunnel/schannel_stream_win.cpp src/tunnel/schannel_credentials_win.cpp \
  src/tunnel/log.cpp -lws2_32 -lmswsock -lsecur32 -lcrypt32

# A test CA and a certificate for localhost, as tests/e2e/relay_test.py makes them.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$out/ext"
openssl req -x509 "${ec[@]}" -keyout "$out/ca.key" -out "$out/ca.pem" -days 2 -subj "/CN=Ferrybox Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req "${ec[@]}" -keyout "$out/peer.key" -out "$out/peer.csr" -subj /CN=localhost 2>/dev/null
openssl x509 -req -in "$out/peer.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial -out "$out/peer.pem" \
  -days 2 -extfile "$out/ext" 2>/dev/null

cat "$out/peer.pem" "$out/ca.pem" > "$out/chain.pem"

python3 tests/tunnel/tls_peer.py "$out/peer.pem" "$out/peer.key" "$out/chain.pem" > "$out/peer.log" &
peer=$!
# Polled: the peer prints its ports once it listens, and a line per connection when it ends.
wait_for() { # pattern, count
  for _ in $(seq 100); do
    [ "$(grep -cE "$1" "$out/peer.log" || true)" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_for '^ports' 1 || { echo "check-windows-tls: the TLS peer did not start" >&2; exit 1; }
read -r _ echo13 echo12 drip chain mute < <(grep '^ports' "$out/peer.log")
ca="Z:${out//\//\\}\\ca.pem"

failed=0
run() { # name, CA file or "", then the program's arguments
  local name=$1 file=$2
  shift 2
  if VENTRA_TEST_CA_FILE="$file" "$wine" "$out/schannel_check.exe" "$@" > "$out/case.log" 2>&1; then
    echo "check-windows-tls: $name: ok ($(tr -d '\r' < "$out/case.log" | tail -n 1))"
  else
    echo "check-windows-tls: $name FAILED:" >&2
    tr -d '\r' < "$out/case.log" >&2
    failed=1
  fi
}
run "TLS 1.3 at most, 3 MiB each way" "$ca" "$echo13" localhost ok 3145728
run "TLS 1.2, 1 MiB each way" "$ca" "$echo12" localhost ok 1048576
run "records 1 to 7 bytes at a time" "$ca" "$drip" localhost ok 65536
run "another host name (CERT_E_CN_NO_MATCH)" "$ca" "$echo13" relay.test 0x800B010F
run "no test CA, chain stops short (CERT_E_CHAINING)" "" "$echo13" localhost 0x800B010A
run "no test CA, the CA sent along (CERT_E_UNTRUSTEDROOT)" "" "$chain" localhost 0x800B0109
run "the CA sent along and trusted" "$ca" "$chain" localhost ok 1000
run "no TLS answer" "$ca" "$mute" localhost silent

# Each echo ended with close_notify, not a cut connection; the refused ones were cut.
wait_for "^(closed|failed)" 7 || true
clean=$(grep -c '^closed clean' "$out/peer.log" || true)
if [ "$clean" != 4 ]; then
  echo "check-windows-tls: $clean of 4 connections ended with close_notify:" >&2
  cat "$out/peer.log" >&2
  failed=1
fi
[ $failed = 0 ] && echo "check-windows-tls: Schannel under wine: handshakes, refusals and echoes as expected" \
  "($(grep '^closed clean' "$out/peer.log" | awk '{print $3}' | sort | uniq -c | xargs))"
[ -n "$relay_binary" ] || exit $failed

# The whole library, as check-windows.sh builds it, beside the MinGW runtime it loads.
tunnel_sources=$( (sed -n '/^add_library(ventra /,/)/p' src/tunnel/CMakeLists.txt | grep -o '[a-z0-9_]*\.cpp';
                   sed -n '/^if(WIN32)/,/^else()/p' src/tunnel/CMakeLists.txt | grep -o '[a-z0-9_]*\.cpp') \
                 | sort -u | sed 's|^|src/tunnel/|')
"$cxx" -std=c++20 -O1 -shared -static-libgcc -static-libstdc++ -Wall -Wextra -Werror -DVENTRA_BUILDING \
  -DBOOST_ASIO_NO_DEPRECATED -D_WIN32_WINNT=0x0602 -Isrc/tunnel -isystem "$out/inc" -o "$out/ventra.dll" \
  -Wl,--out-implib,"$out/libventra.dll.a" $tunnel_sources -lws2_32 -lmswsock -lbcrypt -lole32 -luuid -lsecur32 \
  -lcrypt32
"$cxx" -O1 -Wall -Wextra -Werror -Isrc/tunnel -o "$out/ventra_relay_check.exe" tests/tunnel/ventra_relay_check_win.cpp \
  -static-libgcc -static-libstdc++ -L"$out" -lventra
cp "$("$cxx" -print-file-name=libwinpthread-1.dll)" "$out/"

start_relay() { # extra options
  local ports
  ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
  read -r front tunnel <<< "$ports"
  "$relay_binary" --listen "127.0.0.1:$front" --tunnel-port "$tunnel" "$@" > "$out/relay.log" 2>&1 &
  relay=$!
  for _ in $(seq 100); do
    grep -q 'tunnels on port' "$out/relay.log" && return 0
    sleep 0.1
  done
  echo "check-windows-tls: ferrybox-relay did not start:" >&2
  cat "$out/relay.log" >&2
  exit 1
}
stop_relay() {
  kill "$relay" 2>/dev/null
  wait "$relay" 2>/dev/null || true
  relay=
}
share() { # name, CA file or "", code|none
  if (cd "$out" && VENTRA_TEST_CA_FILE="$2" "$wine" ventra_relay_check.exe "localhost:$tunnel" "$3") \
       > "$out/case.log" 2>&1; then
    echo "check-windows-tls: $1: ok ($(tr -d '\r' < "$out/case.log" | tail -n 1))"
  else
    echo "check-windows-tls: $1 FAILED:" >&2
    tr -d '\r' < "$out/case.log" >&2
    cat "$out/relay.log" >&2
    failed=1
  fi
}
start_relay --tls-cert "$out/peer.pem" --tls-key "$out/peer.key"
share "ventra.dll registers over TLS" "$ca" code
share "ventra.dll, relay certificate untrusted" "" none
# Every attempt was TLS: a plain hello would be a bad hello to this relay.
if grep -q 'bad-hello\|tls-required' "$out/relay.log"; then
  echo "check-windows-tls: ventra.dll spoke plain text to a TLS relay:" >&2
  cat "$out/relay.log" >&2
  failed=1
fi
stop_relay
start_relay
share "ventra.dll to a relay without a certificate, in plain TCP" "$ca" code
stop_relay
exit $failed
