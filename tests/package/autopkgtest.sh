#!/usr/bin/env bash
# Runs the packages' autopkgtest (debian/tests) with the null runner on this
# machine: autopkgtest installs the packages the package test left in
# BUILD_DIR/package-out and what the tests depend on, and runs each test on
# the installed programs; then the objectsplit packages that were not
# installed before are removed again. Needs root; for a test machine or a
# system made for the run (scripts/fresh, scripts/srcbuild).
#   autopkgtest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
VERSION=$(sed -n 's/^project(objectsplit VERSION \([^ )]*\).*/\1/p' "$src/CMakeLists.txt")
source "$src/scripts/lib.sh"
source "$src/tests/package/common.sh"

[ "$(id -u)" -eq 0 ] || fail "autopkgtest with the null runner installs the packages: needs root"
command -v autopkgtest >/dev/null || fail "no autopkgtest (scripts/install-deps test)"
tree=$build/package-build/objectsplit-$VERSION
[ -f "$tree/debian/tests/control" ] || fail "$tree/debian/tests/control: none (the package test makes it)"
debs=()
for deb in "$build"/package-out/*_"$VERSION"_*.deb; do
  [[ $deb == *-dbgsym_* ]] || debs+=("$deb")
done
[ -e "${debs[0]}" ] || fail "$build/package-out holds no packages (the package test makes them)"

packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
installed() {
  dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 == "ii" {print $2}'
}
before=$(installed)
work=$(mktemp -d)
restore() {
  local added
  added=$(comm -13 <(sort <<<"$before") <(installed | sort))
  # shellcheck disable=SC2086  # one word a package
  [ -z "$added" ] || apt-get purge -y -q $added >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; echo "FAIL: cannot remove $added" >&2; }
  rm -rf "$work"
}
on_exit restore

echo "autopkgtest of ${debs[*]##*/}"
status=0
timeout 1200 autopkgtest --timeout-test=300 --output-dir "$work/results" "${debs[@]}" "$tree/" \
  -- null >"$work/autopkgtest.log" 2>&1 || status=$?
# Its summary: one line a test, PASS, FAIL or SKIP.
cat "$work/results/summary" 2>/dev/null || true
if [ $status -ne 0 ]; then
  tail -n 80 "$work/autopkgtest.log"
  fail "autopkgtest ended with status $status"
fi
echo "Every autopkgtest passed"
