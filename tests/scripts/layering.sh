#!/usr/bin/env bash
# The include graph of InstallerLogic/ only points down: the real tree passes
# the build's layer check, and copies with one include planted against the
# graph each fail it. The graph is the record that the build's stub_layer()
# calls write into the build tree.
set -euo pipefail
src="$STUB_SOURCE_DIR/InstallerLogic"
check="$STUB_SOURCE_DIR/cmake/check_layers.cmake"
graph="$STUB_BUILD_DIR/layer_graph.cmake"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
. "$STUB_SOURCE_DIR/scripts/lib.sh"

cmake -DSOURCE_DIR="$src" -DLAYER_GRAPH="$graph" -P "$check" >/dev/null 2>&1 || fail "the tree itself breaks the layer graph"

# file to plant into | include planted | what the check must name
cases=(
  "container/attachment_reader.cpp|launcher/progress_report.h|container may not depend on launcher"
  "archive/archive_reader.cpp|keys/key_constants.h|archive may not depend on keys"
  "support/debug_log.cpp|json/json_value.h|support may not depend on json"
  "platform/platform_posix.cpp|support/debug_log.h|platform may not depend on support"
  "signature/image_validation.cpp|archive/archive_reader.h|signature may not depend on archive"
  "json/json_parser.cpp|platform/platform.h|json may use only the pure platform headers"
  "install_script/install_script.cpp|archive/archive_reader.h|install_script may not depend on archive"
  "entry/entry_posix.cpp|archive/archive_reader.h|entry may not depend on archive"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  rm -rf "$work/tree"; cp -r "$src" "$work/tree"
  printf '#include "%s"\n' "$include" >>"$work/tree/$file"
  rc=0; cmake -DSOURCE_DIR="$work/tree" -DLAYER_GRAPH="$graph" -P "$check" >"$work/out" 2>&1 || rc=$?
  [ $rc != 0 ] || fail "$file including $include passed the check"
  grep -q "$expected" "$work/out" || { cat "$work/out"; fail "no line naming '$expected'"; }
done
echo "layering: ok"
