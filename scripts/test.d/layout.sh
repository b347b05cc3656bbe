#!/usr/bin/env bash
# The folders of src/ and rmbg/ stand on each other in one direction: no include runs upwards.
# Then the check itself: each way of planting an upward include in a copy of the tree must fail it.
set -uo pipefail
cd "$(dirname "$0")/../.."

python3 tools/check_layout.py | tail -1
status=${PIPESTATUS[0]}
passed=0
failed=0
((status == 0)) && passed=$((passed + 1)) || { failed=$((failed + 1)); python3 tools/check_layout.py | grep -v ' passed, '; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# file to plant into | the include line planted
planted=(
  'src/thelib/files/file_io.cpp|#include "../../app/resource.h"'
  'src/thelib/files/file_io.cpp|#include <app/resource.h>'
  'src/thelib/files/file_io.cpp|#include "src/app/resource.h"'
  'rmbg/rmbg.cpp|#include "commands/command_result.h"'
  'src/thelib/text/strings.cpp|#include "thelib/files/file_io.h"'
  'src/thelib/image/resample.cpp|#include "thelib/svg/svg.h"'
  'src/thelib/files/file_io.cpp|#include "rmbg/rmbg.h"'
  'src/thelib/result.h|#include "thelib/text/json.h"'
  'src/thelib/files/file_io.cpp|#include "file_path.h"'
)
# The copy itself passes, so each failure below is the planted line's.
mkdir -p "$scratch/tree" && cp -r src rmbg "$scratch/tree/"
if python3 tools/check_layout.py "$scratch/tree" >/dev/null; then passed=$((passed + 1)); else
  echo "not ok: the check fails on an unchanged copy of the tree"; failed=$((failed + 1)); fi
for row in "${planted[@]}"; do
  file=${row%%|*}
  line=${row#*|}
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree" && cp -r src rmbg "$scratch/tree/"
  printf '%s\n' "$line" >>"$scratch/tree/$file"
  if python3 tools/check_layout.py "$scratch/tree" >/dev/null; then
    echo "not ok: the check passes $file with $line"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
