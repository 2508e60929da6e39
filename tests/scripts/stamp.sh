#!/usr/bin/env bash
# qzbundle stamp turns the released stub (bin/release/Stub.exe, key block
# unstamped) into a stub with a vendor's keys: stamped with the key directory
# the build was configured with, it is byte for byte the Stub.exe built with
# those keys. An unstamped stub refuses to run (exit 2); a stamped and sealed
# one runs. On the Windows target qzbundle.exe and the stubs run under Wine.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

win_bin="$STUB_SOURCE_DIR/build/windows/bin"
[ "$STUB_TARGET" = windows ] && win_bin="$bin"
release="$win_bin/release/Stub.exe"
built="$win_bin/Stub.exe"
[ -f "$release" ] && [ -f "$built" ] || { echo "SKIP: no cross-built stubs in $win_bin"; exit 77; }
if [ "$STUB_TARGET" = windows ]; then
  qzbundle() { wine_run "$bin/qzbundle.exe" "$@"; }
  keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' "$STUB_BUILD_DIR/CMakeCache.txt")
else
  qzbundle() { "$bin/qzbundle" "$@"; }
  keys=$(sed -n 's/^STUB_KEY_DIR:[A-Z]*=//p' "$STUB_SOURCE_DIR/build/windows/CMakeCache.txt")
fi
keys=${keys:-$STUB_SOURCE_DIR/keys/dev}
cd "$work"

qzbundle stamp --keys "$keys" "$release" --out stamped.exe >/dev/null || fail "stamp"
cmp stamped.exe "$built" >/dev/null || fail "the stamped release differs from the stub built with $keys"
echo "stamped release = built stub: ok"

# Other keys change the key block (and the header checksum), nothing else.
qzbundle keygen other >/dev/null || fail "keygen"
qzbundle stamp --keys other stamped.exe --out restamped.exe >/dev/null || fail "restamp"
changed=$( { cmp -l stamped.exe restamped.exe || true; } | awk '{print $1}')
[ -n "$changed" ] || fail "restamping with other keys changed nothing"
marker=$(grep -obUaF 'QZSTUB KEY BLOCK, STAMP HERE:v1' stamped.exe | cut -d: -f1)
block_end=$(( marker + 52 + 5000 + 2 * 2048 ))
for offset in $changed; do
  o=$(( offset - 1 ))
  if [ $o -ge 216 ] && [ $o -lt 512 ]; then continue; fi  # the header's CheckSum
  [ $o -ge "$marker" ] && [ $o -lt $block_end ] || fail "restamping changed byte $o outside the key block"
done
echo "restamping touches only the key block: ok"

# Not a stub: refused, nothing written.
printf 'not a stub' >plain.bin
rc=0; qzbundle stamp --keys "$keys" plain.bin --out x.exe >err.txt 2>&1 || rc=$?
[ $rc = 1 ] && [ ! -e x.exe ] && grep -q 'no key block' err.txt || { cat err.txt; fail "stamp of a non-stub: exit $rc"; }
echo "stamp refuses a file without a key block: ok"

# Running them needs Wine.
[ "$STUB_TARGET" = windows ] || exit 0
[ -f "$keys/image.der" ] || { echo "SKIP: $keys holds no private keys to seal with"; exit 77; }
printf 'setup' >setup.exe
qzbundle seal --keys "$keys" --stub "$(winepath -w "$release")" --type silent --load setup.exe --out unstamped-installer.exe \
  >/dev/null 2>&1 || fail "seal the unstamped stub"
rc=0; wine unstamped-installer.exe >/dev/null 2>&1 || rc=$?
[ $rc = 2 ] || fail "an unstamped stub ran: exit $rc, expected 2"
echo "an unstamped stub refuses to run: ok"
