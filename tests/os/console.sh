#!/usr/bin/env bash
# The Windows console under Wine: the probe runs in a real console (Wine makes one on a
# pseudo-terminal, which `script` provides). Typed text with letters beyond ASCII must
# reach the program as UTF-8, and what it writes must show as the same letters (through
# WriteConsoleW). Then the same program with its input and output redirected: the bytes
# pass unchanged.
set -euo pipefail
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Wine's own background processes start with the first program of a wineserver and keep
# the descriptors they were given: start them here on /dev/null, not on CTest's pipes.
wineboot </dev/null >/dev/null 2>&1 || true
windir=$(winepath -w "$dir" 2>/dev/null)
fail() { echo "FAIL: $*"; exit 1; }

waitfor() {  # waitfor FILE: up to 30 s
  for _ in $(seq 600); do [ -f "$1" ] && return 0; sleep 0.05; done
  return 1
}

# Input is typed only once the console is set up (before that the terminal would echo
# and translate it), and kept open until the probe is done: `script` ends at its end.
{
  waitfor "$dir/ready" || exit 0
  printf 'C:\\Users\\Zo\xc3\xab\\Documents\\Cindermoth.lua\r'
  sleep 0.2
  printf '  J\xc3\xb6rg \xe2\x82\xac \xe4\xb8\xad  \r'
  waitfor "$dir/done" || true
} | timeout 30 script -q -e -c "wine '$probe' readline '$windir' 2" /dev/null >"$dir/screen" || true

waitfor "$dir/done" || fail "the probe did not finish; screen: $(cat -v "$dir/screen")"
expected=$(printf 'C:\\Users\\Zo\xc3\xab\\Documents\\Cindermoth.lua\n  J\xc3\xb6rg \xe2\x82\xac \xe4\xb8\xad  \n')
[ "$(cat "$dir/lines")" = "$expected" ] ||
  fail "lines read: $(od -c "$dir/lines" | head -20)"
grep -q "got: C:\\\\Users\\\\Zo$(printf '\xc3\xab')\\\\Documents" "$dir/screen" ||
  fail "console output: $(cat -v "$dir/screen")"
grep -q "got:   J$(printf '\xc3\xb6')rg $(printf '\xe2\x82\xac')" "$dir/screen" ||
  fail "console output: $(cat -v "$dir/screen")"

# Redirected: bytes in, bytes out.
rm -f "$dir/ready" "$dir/done" "$dir/lines"
printf 'Zo\xc3\xab\r\nlast' | wine "$probe" readline "$windir" >"$dir/out"
[ "$(od -An -tx1 "$dir/lines")" = "$(printf 'Zo\xc3\xab\r\nlast\n' | od -An -tx1)" ] ||
  fail "redirected lines: $(od -c "$dir/lines")"
[ "$(od -An -tx1 "$dir/out")" = "$(printf 'got: Zo\xc3\xab\r\ngot: last\n' | od -An -tx1)" ] ||
  fail "redirected output: $(od -c "$dir/out")"
echo "console ok"
