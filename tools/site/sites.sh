#!/usr/bin/env bash
# Starts (or stops) a set of local sites for tests, as a CTest fixture (cm_site_fixture),
# so that the Linux tests and the Windows tests under Wine reach the same Linux servers.
#   sites.sh start DIR SITE_JS   makes a test CA and certificates, starts the sites and
#                                writes DIR/info (name=value lines) for the tests:
#                                the port of each site (plain, other: http; tls: https
#                                with a certificate from the test CA; untrusted:
#                                self-signed; wrongname: from the test CA for another
#                                name), closed (a port nobody listens on), ca (the test
#                                CA's file), dir, and the pairing code plain and tls know
#                                (code, vault, token)
#   sites.sh stop DIR            ends the sites that start began
set -euo pipefail
cmd=$1 dir=$2

if [ "$cmd" = stop ]; then
  if [ -f "$dir/pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/pids"
    rm -f "$dir/pids"
  fi
  exit 0
fi

site=$3
"$0" stop "$dir"
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# A throw-away certificate authority, a server certificate it signed for this computer,
# one it signed for another name, and a self-signed one nobody trusts.
q() { openssl "$@" >openssl.log 2>&1 || { cat openssl.log; return 1; }; }
# RSA keys: Wine's crypt32 rejects an ECDSA signature whose r or s is shorter than 32
# bytes (about one signature in 128), so EC certificates made Wine's checks fail at random.
key="rsa:2048"
ca_ext="-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
q req -x509 -newkey $key -nodes -keyout ca.key -out ca.pem -days 3 -subj /CN=cm-test-ca $ca_ext
q req -x509 -newkey $key -nodes -keyout rogue.key -out rogue.pem -days 3 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost
leaf() {  # leaf NAME COMMON-NAME SAN
  q req -newkey $key -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
    "$3" >"$1.ext"
  q x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out "$1.pem" \
    -extfile "$1.ext"
  # The site sends its certificate with the authority's, as real sites send their chain.
  cat ca.pem >>"$1.pem"
}
# The address also as a DNS name: some clients (Wine's) match the host only against those.
leaf server 127.0.0.1 IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost
leaf elsewhere elsewhere.example DNS:elsewhere.example

start() {  # start NAME ARGS...
  local name=$1; shift
  node "$site" --port 0 --store "$dir/$name" "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >>pids
  names+=("$name")
}
# A pairing code the sites know: code, vault id and upload token, one per line.
node -e 'const b=require("crypto").randomBytes(64);
  console.log("cmv1."+b.toString("base64url"));
  console.log(b.subarray(0,16).toString("hex")); console.log(b.subarray(16,32).toString("hex"))' >code
{ read -r code; read -r vault; read -r token; } <code
names=()
# More codes can be added to "codes" while the sites run (the end-to-end tests do).
: >codes
start plain --code "$code" --codes-file "$dir/codes"
start other
start tls --tls-cert server.pem --tls-key server.key --code "$code" --codes-file "$dir/codes"
start untrusted --tls-cert rogue.pem --tls-key rogue.key
start wrongname --tls-cert elsewhere.pem --tls-key elsewhere.key
for name in "${names[@]}"; do
  for _ in $(seq 100); do
    grep -q '^listening on ' "$name.log" && break
    sleep 0.05
  done
  port=$(sed -n 's/^listening on //p' "$name.log" | head -1)
  [ -n "$port" ] || { echo "the site $name did not start:"; cat "$name.log"; exit 1; }
  echo "$name=$port" >>info.tmp
done
# A port with nothing behind it.
closed=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
echo "closed=$closed" >>info.tmp
echo "ca=$dir/ca.pem" >>info.tmp
# What each site stored is under dir/<name>; plain and tls know the pairing code, and
# also the codes added to the file "codes".
printf 'dir=%s\ncode=%s\nvault=%s\ntoken=%s\n' "$dir" "$code" "$vault" "$token" >>info.tmp
printf 'codes=%s\n' "$dir/codes" >>info.tmp
mv info.tmp info
cat info
