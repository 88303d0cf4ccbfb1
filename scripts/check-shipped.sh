#!/usr/bin/env bash
# Refuses the tests' copies of the programs and the library, which start with the answer
# windows widened (tests/support/wide_answer_windows.cpp), among files meant to ship:
#
#   bash scripts/check-shipped.sh PATH...    files, or folders searched through
#
# A widened copy carries the symbol vantrel_test_widened_answer_windows and its text; the text
# stays in a stripped binary, a DLL and a library behind a version script, so it is what the
# check looks for, with the symbol table as a second look where nm can read one.
# Exit 0: none found; 1: the files that carry it are named on stderr; 2: usage.
set -euo pipefail
mark='vantrel-test-only: widened answer windows'
symbol='vantrel_test_widened_answer_windows'
[ $# -gt 0 ] || { echo "usage: check-shipped.sh PATH..." >&2; exit 2; }
found=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  widened=""
  if LC_ALL=C grep -a -q -F -- "$mark" "$file"; then
    widened=1
  elif command -v nm >/dev/null && grep -q -w -- "$symbol" < <(nm -a "$file" 2>/dev/null); then
    widened=1
  fi
  if [ -n "$widened" ]; then
    echo "check-shipped: $file is a tests' copy with widened answer windows" >&2
    found=1
  fi
done < <(find "$@" -type f -print0)
[ "$checked" -gt 0 ] || { echo "check-shipped: no files in $*" >&2; exit 2; }
exit "$found"
