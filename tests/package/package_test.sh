#!/usr/bin/env bash
# Builds the Debian package with scripts/package, checks it with lintian,
# unpacks it and runs the unpacked program on a virtual display of its own,
# side by side with the build tree's program.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION BUILD_PROGRAM BUILD_BATCH MAKE_SAMPLE PROGRAM...
set -euo pipefail
src=$1 build=$2 version=$3 build_program=$4 build_batch=$5 make_sample=$6
shift 6
programs=("$@")
source "$src/scripts/lib.sh"

work=$(mktemp -d)
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every file a package or an install holds: the programs, their manual
# pages and the documentation, nothing else.
expected_files() {
  local prefix=$1 program
  for program in "${programs[@]}"; do
    echo "$prefix/bin/$program"
    echo "$prefix/share/man/man1/$program.1.gz"
  done
  printf '%s\n' "$prefix"/share/doc/objectsplit/{README.md.gz,changelog.gz,copyright}
}

echo "Building the package"
deb=$work/out/objectsplit_${version}_$(dpkg --print-architecture).deb
OUT_DIR=$work/out PACKAGE_BUILD_DIR=$build/package-build "$src/scripts/package" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
[ -f "$deb" ] || fail "scripts/package made no $deb"

echo "Checking it with lintian"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }

diff <(expected_files ./usr | sort) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort) ||
  fail "the package holds other files than expected"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
diff <(expected_files "$work/prefix" | sort) <(find "$work/prefix" ! -type d | sort) ||
  fail "cmake --install puts other files than expected"

dpkg -x "$deb" "$work/root"
program=$work/root/usr/bin/objectsplit

echo "Checking the dependencies"
# The package that holds the library named lib, as the program would load it.
library_package() {
  local path candidate variant
  path=$(ldd "$1" | awk -v lib="$2" '$1 == lib {print $3}')
  for candidate in "$path" "$(readlink -f "$path")"; do
    # dpkg knows a library by the path its package ships, with /usr or without.
    for variant in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
      dpkg-query -S "$variant" 2>/dev/null | sed -n 's/^\([^:]*\).*/\1/p' && return 0
    done
  done
  return 1
}
depends=", $(dpkg-deb -f "$deb" Depends),"
for name in "${programs[@]}"; do
  binary=$work/root/usr/bin/$name
  ! objdump -p "$binary" | grep -qE 'R(UN)?PATH' || fail "$name has a library search path built in"
  ! grep -qF "$src" "$binary" || fail "$name holds the path of the source tree"
  for lib in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
    owner=$(library_package "$binary" "$lib") || fail "no installed package holds $lib"
    [[ $depends == *", $owner "* || $depends == *", $owner,"* ]] ||
      fail "$name links $lib of $owner, which the package does not depend on: $depends"
  done
done
[[ $depends == *", libopencv-core"* ]] || fail "no dependency on OpenCV: $depends"

echo "Running the unpacked objectsplit-batch without a display"
"$make_sample" --benchmark "$work/video" 320 240 6 >/dev/null
for side in package build; do
  bin=$build_batch
  [ "$side" = package ] && bin=$work/root/usr/bin/objectsplit-batch
  env -u DISPLAY timeout 120 "$bin" "$work/video" "$work/batch-$side" optflow otsu \
    >"$work/batch-$side.out" 2>"$work/batch-$side.err" ||
    { cat "$work/batch-$side.err"; fail "$bin failed"; }
done
diff "$work/batch-build.out" "$work/batch-package.out" ||
  fail "the packaged objectsplit-batch printed other figures than the build tree's"
diff -r "$work/batch-build" "$work/batch-package" ||
  fail "the packaged objectsplit-batch wrote other files than the build tree's"

xvfb_start
echo "Running the unpacked program on display $DISPLAY"
printf 'Failed to open video: \nFrame empty\n' >"$work/expected"
status=0
timeout 60 "$program" >"$work/noargs.out" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "without arguments the exit status is $status"
cmp -s "$work/expected" "$work/noargs.out" ||
  { cat "$work/noargs.out"; fail "without arguments it printed other lines"; }

# Runs a program on the clip up to its pause at frame 4, stores the images
# into dir with "s" and lets the clip play out.
clip_store() {
  local bin=$1 dir=$2
  mkdir -p "$dir"
  OBJECTSPLIT_IMAGES_DIR=$dir timeout 120 "$bin" "$work/clip.mkv" 0 4 optflow otsu \
    >"$dir.log" 2>/dev/null &
  run_pid=$!
  wait_line "$dir.log" "Frame: 4" "$run_pid" || { cat "$dir.log"; fail "$bin did not pause"; }
  window_key saliencyBinary s
  wait_line "$dir.log" "Images stored" "$run_pid" ||
    { cat "$dir.log"; fail "$bin did not store the images"; }
  local status=0
  wait "$run_pid" || status=$?
  run_pid=
  [ "$status" -eq 0 ] || fail "$bin ended with status $status"
  [ "$(tail -n 1 "$dir.log")" = "Frame empty" ] || fail "$bin did not play the clip out"
}
"$make_sample" "$work/clip.mkv" 320 240 6 >/dev/null
clip_store "$program" "$work/images-package"
clip_store "$build_program" "$work/images-build"
diff "$work/images-build.log" "$work/images-package.log" ||
  fail "the packaged program printed other lines than the build tree's"
for file in raw.png map.png binary.png flowMagnitude.png flowResult.png; do
  cmp "$work/images-build/$file" "$work/images-package/$file" ||
    fail "$file of the packaged program differs from the build tree's"
done
echo "The package builds, passes lintian, installs its files and runs as the build tree's program"
