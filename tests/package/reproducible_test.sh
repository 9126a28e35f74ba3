#!/usr/bin/env bash
# Builds the packages a second time, from the same source in another folder
# of another length, two days later by the clock (faketime), and compares
# them byte for byte with those the package test left in BUILD_DIR/package-out;
# diffoscope, where installed, says how a differing package differs.
#   reproducible_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
source "$src/scripts/lib.sh"
source "$src/tests/package/common.sh"

first=$build/package-out
[ -n "$(ls "$first"/*.deb 2>/dev/null)" ] || fail "$first holds no packages (the package test makes them)"
work=$(mktemp -d)
on_exit "rm -rf '$work'"

again=$work/a-build-folder-of-another-name
echo "Building the packages again in $again, two days later"
faketime -f +2d env OUT_DIR="$again/out" PACKAGE_BUILD_DIR="$again/build" "$src/scripts/package" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
diff <(cd "$first" && ls) <(cd "$again/out" && ls) || fail "the second build made other packages"
status=0
for deb in "$first"/*.deb; do
  name=${deb##*/}
  cmp -s "$deb" "$again/out/$name" && continue
  status=1
  echo "FAIL: $name differs between the two builds" >&2
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$deb" "$again/out/$name" | head -n 60 >&2 || true
  fi
done
[ $status -eq 0 ] || exit 1
echo "The two builds made the same $(ls "$first" | wc -l) packages"
