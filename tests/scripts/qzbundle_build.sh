#!/usr/bin/env bash
# qzbundle build: a payload folder and a script become an installer that
# verifies; every bad script case is refused naming its line, before anything
# is written; warnings pass unless --strict; two builds of the same inputs
# differ only where the randomised PSS signature (and what signs over it)
# lies; a bundle the format cannot address is refused up front. On the
# Windows target qzbundle.exe runs under Wine with Windows paths.
set -euo pipefail
bin="$STUB_BUILD_DIR/bin"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

win_bin="$STUB_SOURCE_DIR/build/windows/bin"
[ "$STUB_TARGET" = windows ] && win_bin="$bin"
stub="$win_bin/release/Stub.exe"
setup="$win_bin/demo_setup.exe"
[ -f "$stub" ] && [ -f "$setup" ] || { echo "SKIP: no cross-built stub and demo setup in $win_bin"; exit 77; }
keys="$STUB_SOURCE_DIR/keys/dev"
if [ "$STUB_TARGET" = windows ]; then
  # Windows paths throughout, as a vendor on Windows types them.
  winpath() { winepath -w "$1" 2>/dev/null; }
  qzbundle() { wine_run "$bin/qzbundle.exe" "$@"; }
else
  winpath() { echo "$1"; }
  qzbundle() { "$bin/qzbundle" "$@"; }
fi
cd "$work"
mkdir -p payload/sub
printf 'application\n' >payload/app.txt
printf 'driver\n' >payload/sub/drv.txt
printf 'dep-gui,app.txt,app.txt\ndep-gui-x64,sub\\drv.txt,drivers\\drv.txt\n' >script.txt

build() {  # build OUT SCRIPT [OPTIONS...]
  local out=$1 script=$2; shift 2
  qzbundle build --keys "$(winpath "$keys")" --setup "$(winpath "$work/setup.exe")" \
    --payload "$(winpath "$work/payload")" --script "$(winpath "$work/$script")" \
    --stub "$(winpath "$work/stub.exe")" --out "$(winpath "$work/$out")" "$@"
}
cp "$stub" stub.exe
cp "$setup" setup.exe

# ---------------------------------------------------------------- a good build
build one.exe script.txt >out.txt 2>err.txt || { cat out.txt err.txt; fail "build"; }
grep -Eq '^built .*one.exe: .*, 2 payload files .* archive, [0-9.]+ s$' out.txt || { cat out.txt; fail "no summary line"; }
[ ! -s err.txt ] || { cat err.txt; fail "a sound script gave findings"; }
qzbundle verify --keys "$(winpath "$keys")" "$(winpath "$work/one.exe")" >verify.txt 2>&1 || { cat verify.txt; fail "verify"; }
grep -q 'entry sub\\drv.txt' verify.txt || { cat verify.txt; fail "the payload's subfolder entry is missing"; }
qzbundle inspect --keys "$(winpath "$keys")" "$(winpath "$work/one.exe")" >inspect.txt 2>&1 || { cat inspect.txt; fail "inspect"; }
grep -qF 'install script (run mode gui):' inspect.txt &&
  grep -qF 'sub\drv.txt -> drivers\drv.txt: run mode gui, 64-bit Windows only, every Windows version' inspect.txt &&
  grep -Eq '^  ok +image signature _SG2: holds' inspect.txt || { cat inspect.txt; fail "inspect does not show the checks and the script"; }
echo "build, verify and inspect: ok"

# ---------------------------------------------------------------- bad scripts
# script | the finding that must name line 2
cases=(
  'dep-gui,app.txt|script.txt:2: error: fewer than three fields'
  'dep-gui,missing.txt,x.txt|script.txt:2: error: entry "missing.txt" is not in the payload'
  'dep-gui,app.txt,..\evil.txt|script.txt:2: error: destination "..\evil.txt" leaves the work directory'
  'dep-gui,app.txt,C:\evil.txt|script.txt:2: error: destination "C:\evil.txt" leaves the work directory'
  'dep-gui, app.txt,x.txt|script.txt:2: error: a blank after a comma becomes part of the next field'
  'dep-gui-x86-x64,app.txt,x.txt|script.txt:2: error: "-x86" and "-x64" together'
  'dep-gui-w6+-w<6,app.txt,x.txt|script.txt:2: error: "-w6+" and "-w<6" together'
)
for c in "${cases[@]}"; do
  line=${c%%|*}; expected=${c#*|}
  printf 'dep-gui,app.txt,app.txt\n%s\ndep-gui,sub\\drv.txt,d.txt\n' "$line" >script.txt
  rc=0; build bad.exe script.txt >out.txt 2>err.txt || rc=$?
  [ $rc = 1 ] || { cat err.txt; fail "'$line': exit $rc, expected 1"; }
  grep -qF "$expected" err.txt || { cat err.txt; fail "'$line': no finding '$expected'"; }
  [ ! -e bad.exe ] && [ -z "$(ls -A | grep -- '.tmp-' || true)" ] || { ls; fail "'$line': something was written"; }
done
echo "bad scripts refused, naming the line: ok"

# Warnings: a line never used, a payload file no line uses. --strict refuses.
printf 'dep-gui,app.txt,app.txt\ndep-silent,app.txt,s.txt\n' >script.txt
build warn.exe script.txt >out.txt 2>err.txt || { cat err.txt; fail "warnings failed the build"; }
grep -qF 'script.txt:2: warning: no "-gui" in the first field' err.txt || { cat err.txt; fail "no warning for line 2"; }
grep -qF 'warning: payload file "sub\drv.txt" is used by no line' err.txt || { cat err.txt; fail "no unused-file warning"; }
rc=0; build strict.exe script.txt --strict >out.txt 2>err.txt || rc=$?
[ $rc = 1 ] && [ ! -e strict.exe ] || fail "--strict: exit $rc"
grep -qF 'script.txt:2: error: no "-gui"' err.txt || { cat err.txt; fail "--strict: the warning is not an error"; }
echo "warnings and --strict: ok"

# ---------------------------------------------------------------- reproducible
printf 'dep-gui,app.txt,app.txt\ndep-gui-x64,sub\\drv.txt,drivers\\drv.txt\n' >script.txt
build two.exe script.txt >/dev/null 2>&1 || fail "second build"
qzbundle inspect "$(winpath "$work/one.exe")" >layout.txt
python3 - one.exe two.exe layout.txt <<'EOF' || fail "two builds differ beyond their signatures"
import re, sys
a = open(sys.argv[1], 'rb').read()
b = open(sys.argv[2], 'rb').read()
if len(a) != len(b):
    sys.exit(f"sizes differ: {len(a)} and {len(b)}")
records = {}
for m in re.finditer(r'^\s+(\S+)\s+length (\d+)\s+payload at (\d+)\s+trailer at (\d+)', open(sys.argv[3]).read(), re.M):
    records[m.group(1)] = (int(m.group(2)), int(m.group(3)), int(m.group(4)))
diff = [i for i in range(len(a)) if a[i] != b[i]]
def inside(i, tag, part):
    length, payload, trailer = records[tag]
    return payload <= i < payload + length if part == 'payload' else trailer <= i < trailer + 16
allowed = lambda i: (inside(i, '_SG1', 'payload') or inside(i, '_SG2', 'payload') or
                     inside(i, 'LOAD', 'payload') or inside(i, 'LOAD', 'trailer'))
outside = [i for i in diff if not allowed(i)]
if outside:
    sys.exit(f"bytes differ outside the signatures: {outside[:10]}")
in_load = [i for i in diff if inside(i, 'LOAD', 'payload')]
# Inside LOAD: the archive's PSS signature (256 bytes), the IBND digest and
# the setup program's own signature record (1,035 bytes) at most.
if len(in_load) > 256 + 16 + 1035:
    sys.exit(f"{len(in_load)} bytes of LOAD differ")
print(f"{len(diff)} of {len(a)} bytes differ, all in signatures and their digests")
EOF
echo "reproducible apart from the PSS signature: ok"

# ---------------------------------------------------------------- too large for the format
truncate -s 2200000000 big-setup.exe
cp big-setup.exe setup.exe
rc=0; build big.exe script.txt >out.txt 2>err.txt || rc=$?
[ $rc = 1 ] && grep -q 'within 2 GiB' err.txt && [ ! -e big.exe ] || { cat err.txt; fail "a 2.2 GB setup program: exit $rc"; }
echo "a bundle past 2 GiB is refused up front: ok"

# A setup program that already carries a certificate table cannot take the
# attachments behind it: refused, naming the setup program.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key -out cert.pem -days 2 \
    -subj "/CN=qzbundle-build throwaway signer" >/dev/null 2>&1 || fail "openssl req"
  rm -f setup.exe
  osslsigncode sign -certs cert.pem -key cert.key -in "$setup" -out setup.exe >/dev/null || fail "osslsigncode"
  rc=0; build signed.exe script.txt >out.txt 2>err.txt || rc=$?
  [ $rc = 1 ] && [ ! -e signed.exe ] && grep -q 'setup.exe: carries a certificate table' err.txt ||
    { cat err.txt; fail "a certificate-signed setup program: exit $rc"; }
  echo "a certificate-signed setup program is refused by name: ok"
fi
