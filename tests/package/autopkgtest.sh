#!/usr/bin/env bash
# Runs the packages' autopkgtest (debian/tests of the built source tree TREE)
# with the null runner on this machine: autopkgtest installs the packages of
# PACKAGE_DIR (not their -dbgsym) and what the tests depend on, and runs each
# test on the installed programs; then the packages of PACKAGE_DIR that were
# not installed before are removed again. Needs root; for a test machine or
# a system made for the run. It runs alone, without the source tree's
# scripts, since scripts/srcbuild runs it inside the system it makes.
#   autopkgtest.sh PACKAGE_DIR TREE
set -uo pipefail
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ $# -eq 2 ] || fail "usage: autopkgtest.sh PACKAGE_DIR TREE"
dir=$1 tree=$2

[ "$(id -u)" -eq 0 ] || fail "autopkgtest with the null runner installs the packages: needs root"
command -v autopkgtest >/dev/null || fail "no autopkgtest (scripts/install-deps test)"
[ -f "$tree/debian/tests/control" ] || fail "$tree/debian/tests/control: no such file"
debs=() packages=()
for deb in "$dir"/*.deb; do
  [ -f "$deb" ] || continue
  [[ $deb == *-dbgsym_* ]] && continue
  debs+=("$deb")
  packages+=("$(dpkg-deb -f "$deb" Package)") || fail "$deb: not a Debian package"
done
[ ${#debs[@]} -gt 0 ] || fail "$dir holds no packages"

installed() {
  dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 == "ii" {print $2}'
}
before=$(installed)
work=$(mktemp -d) || exit 1
restore() {
  local added
  added=$(comm -13 <(sort <<<"$before") <(installed | sort))
  # shellcheck disable=SC2086  # one word a package
  [ -z "$added" ] || apt-get purge -y -q $added >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; echo "FAIL: cannot remove $added" >&2; }
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "autopkgtest of ${debs[*]##*/}"
status=0
timeout 1200 autopkgtest --timeout-test=300 --output-dir "$work/results" "${debs[@]}" "$tree/" \
  -- null >"$work/autopkgtest.log" 2>&1 || status=$?
# Its summary: one line a test, PASS, FAIL or SKIP.
cat "$work/results/summary" 2>/dev/null
if [ $status -ne 0 ]; then
  tail -n 80 "$work/autopkgtest.log"
  fail "autopkgtest ended with status $status"
fi
echo "Every autopkgtest passed"
