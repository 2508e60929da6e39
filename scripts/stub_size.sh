#!/usr/bin/env bash
# Where Stub.exe's bytes come from, read from the linker map the Windows
# build writes beside it (build/windows/InstallerLogic/Stub.map).
#
#   bash scripts/stub_size.sh [MAP [EXE]]     the tables below, in Markdown
#   bash scripts/stub_size.sh --members LIB   the largest members of one input
#                                             (e.g. libcryptopp.a, libstdc++.a)
#   bash scripts/stub_size.sh --why MEMBER    the chain of references that pulled
#                                             an archive member in (e.g. ios_init.o)
#
# Tables: the PE sections of EXE (raw size in the file), then every input
# summed per output section. Archive members are grouped by archive; the
# import libraries of the system DLLs form one group. Sizes are the input
# sections' own sizes: what alignment adds between them is "(alignment
# padding)", and .reloc, which the linker writes itself, is "(linker)".
set -euo pipefail
cd "$(dirname "$0")/.."

mode=tables arg=
case "${1:-}" in
  --members | --why) mode=${1#--}; arg=${2:?"$1 needs a name"}; shift 2 ;;
esac
map=${1:-build/windows/InstallerLogic/Stub.map}
exe=${2:-build/windows/bin/Stub.exe}
[ -f "$map" ] || { echo "no linker map at $map: build the windows preset first" >&2; exit 1; }

# One record per input section of the loaded output sections:
# group <TAB> member <TAB> output section <TAB> bytes.
input_sections() {
  awk '
    function hex(s,   i, n, c) {
      n = 0; s = tolower(substr(s, 3))
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); n = n * 16 + c - 1 }
      return n
    }
    function emit(file, size,   group, member, p) {
      if (size == 0 || !(out in loaded)) return
      member = ""
      if (file == "(alignment padding)") group = file
      else if (file == "dll stuff" || file == "linker stubs") group = "(linker)"
      else if ((p = index(file, ".a(")) > 0) {
        member = substr(file, p + 3); sub(/\)$/, "", member)
        group = substr(file, 1, p + 1); sub(/.*\//, "", group)
        if (group ~ /^lib(advapi32|user32|comctl32|shell32|kernel32|gdi32|winspool|ole32|oleaut32|uuid|comdlg32)\.a$/) {
          member = group; group = "(system DLL import libraries)"
        }
      } else if (file ~ /\.res$/) { member = file; sub(/.*\//, "", member); group = "(resources: dialog, manifest, version, icon)" }
      else if (file ~ /InstallerLogic\//) { member = file; sub(/.*\//, "", member); group = "(stub objects: entry, key block)" }
      else { member = file; sub(/.*\//, "", member); group = "(C runtime start-up: crt*.o)" }
      printf "%s\t%s\t%s\t%d\n", group, member, out, size
    }
    BEGIN {
      split(".text .data .rdata .eh_frame .bss .idata .CRT .tls .rsrc .reloc", l, " ")
      for (i in l) loaded[l[i]] = 1
    }
    /^Linker script and memory map/ { inmap = 1; next }
    !inmap { next }
    /^\.[^ ]/ { out = $1; pending = 0; next }
    /^ \*fill\*/ { emit("(alignment padding)", hex($3)); next }
    /^ \*/ { pending = 0; next }
    /^ [^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]/ {
      file = $0; sub(/^ [^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +/, "", file)
      emit(file, hex($3)); pending = 0; next
    }
    /^ [^ ]+$/ { pending = 1; next }
    pending && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]/ {
      file = $0; sub(/^ +0x[0-9a-f]+ +0x[0-9a-f]+ +/, "", file)
      emit(file, hex($2)); pending = 0; next
    }
    { pending = 0 }
  ' "$map"
}

kib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }

if [ "$mode" = why ]; then
  # The map opens with "Archive member included to satisfy reference by
  # file (symbol)": a member's line, then the file and symbol that needed it.
  awk -v want="$arg" '
    /^Archive member included/ { on = 1; next }
    /^(Discarded input sections|Memory Configuration)/ { on = 0 }
    !on { next }
    /^[^ ]/ { member = $0; next }
    /^ +[^ ]/ && member != "" {
      line = $0; sub(/^ +/, "", line); p = index(line, " (")
      by[member] = substr(line, 1, p - 1); sym[member] = substr(line, p + 1); member = ""
    }
    END {
      for (m in by) if (index(m, "(" want ")") > 0) { start = m; break }
      if (start == "") { print "no archive member " want " in the map"; exit 1 }
      for (m = start; m != ""; m = by[m]) {
        print m; if (m in by) print "  needed by " by[m] " for " sym[m]; else break
      }
    }' "$map"
  exit
fi

if [ "$mode" = members ]; then
  echo "| member of $arg | .text | .eh_frame | .rdata | .data | total KiB |"
  echo "|---|---:|---:|---:|---:|---:|"
  input_sections | awk -F'\t' -v want="$arg" '
    $1 == want && $3 != ".bss" { t[$2] += $4; s[$2, $3] += $4 }
    END {
      for (m in t) printf "%d\t| %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", t[m], m,
        s[m, ".text"] / 1024, s[m, ".eh_frame"] / 1024, s[m, ".rdata"] / 1024, s[m, ".data"] / 1024, t[m] / 1024
    }' | sort -t$'\t' -k1,1nr | cut -f2- | head -n "${STUB_SIZE_TOP:-30}"
  exit
fi

if [ -f "$exe" ]; then
  size=$(stat -c %s "$exe")
  echo "## $exe: $size bytes ($(kib "$size") KiB)"
  echo
  echo "| PE section | size | in the file (0x200-aligned) | KiB in the file |"
  echo "|---|---:|---:|---:|"
  # objdump -h: Idx Name Size VMA LMA FileOff Align; .bss takes no file space.
  objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
  "$objdump" -h "$exe" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' | while read -r name hexsize; do
    bytes=$((16#$hexsize)); raw=$(( (bytes + 511) / 512 * 512 ))
    [ "$name" = .bss ] && raw=0
    echo "| $name | $bytes | $raw | $(kib $raw) |"
  done
  headers=$((16#$("$objdump" -h "$exe" | awk '$1 == "0" { print $6 }')))
  echo "| (headers) | | $headers | $(kib "$headers") |"
  echo
fi

echo "## Inputs per output section (KiB; .bss takes no file space)"
echo
echo "| input | .text | .eh_frame | .rdata | .data | .idata | other | total | .bss |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
input_sections | awk -F'\t' '
  { t[$1] += ($3 == ".bss" ? 0 : $4); s[$1, $3] += $4; all[$3] += $4; if ($3 != ".bss") sum += $4 }
  function row(name, tx, eh, rd, da, id, ot, tot, bs) {
    return sprintf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |", name,
      tx / 1024, eh / 1024, rd / 1024, da / 1024, id / 1024, ot / 1024, tot / 1024, bs / 1024)
  }
  END {
    for (g in t) {
      other = s[g, ".CRT"] + s[g, ".tls"] + s[g, ".rsrc"] + s[g, ".reloc"]
      printf "%d\t%s\n", t[g], row(g, s[g, ".text"], s[g, ".eh_frame"], s[g, ".rdata"], s[g, ".data"], s[g, ".idata"], other, t[g], s[g, ".bss"])
    }
    other = all[".CRT"] + all[".tls"] + all[".rsrc"] + all[".reloc"]
    printf "-1\t%s\n", row("**all inputs**", all[".text"], all[".eh_frame"], all[".rdata"], all[".data"], all[".idata"], other, sum, all[".bss"])
  }' | sort -t$'\t' -k1,1nr | cut -f2- | awk '/all inputs/ { last = $0; next } { print } END { print last }'
