#!/usr/bin/env bash
# Builds the source package with scripts/package --source, twice (the second
# two days later by the clock) to the same bytes, checks it with lintian,
# and unpacks it: it holds the project's files, debian/ with its autopkgtest,
# and no build output.
#   source_test.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 VERSION=$2
source "$src/scripts/lib.sh"
source "$src/tests/package/common.sh"

work=$(mktemp -d)
on_exit "rm -rf '$work'"

echo "Building the source package"
for run in one two; do
  clock=+0
  [ $run = two ] && clock=+2d
  faketime -f "$clock" env OUT_DIR="$work/$run" PACKAGE_BUILD_DIR="$work/build-$run" \
    "$src/scripts/package" --source >"$work/$run.log" 2>&1 ||
    { cat "$work/$run.log"; fail "scripts/package --source failed"; }
done
name=objectsplit_$VERSION
[ "$(cd "$work/one" && ls)" = "$(printf '%s\n' "$name".{dsc,tar.xz} "${name}_source".{buildinfo,changes})" ] ||
  fail "scripts/package --source made other files: $(ls "$work/one")"
for file in "$name".{dsc,tar.xz}; do
  cmp "$work/one/$file" "$work/two/$file" || fail "$file differs between two builds"
done

echo "Checking it with lintian"
TMPDIR=$work lintian -EvIL +pedantic --fail-on error,warning,info \
  "$work/one/${name}_source.changes" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors, warnings or notes"; }

echo "Unpacking it"
dpkg-source -x "$work/one/$name.dsc" "$work/tree" >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log"; fail "dpkg-source -x failed"; }
for file in CMakeLists.txt debian/control debian/rules debian/changelog debian/copyright \
  debian/source/format debian/tests/control sample/make-sample.cpp; do
  [ -f "$work/tree/$file" ] || fail "the source package has no $file"
done
grep -qxF "Testsuite: autopkgtest" "$work/one/$name.dsc" || fail "the .dsc names no autopkgtest"
[ -z "$(cd "$work/tree" && ls -d build* out .git 2>/dev/null)" ] ||
  fail "the source package holds build output: $(cd "$work/tree" && ls -d build* out .git)"
echo "The source package builds to the same bytes twice, passes lintian and unpacks"
