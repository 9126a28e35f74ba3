#!/usr/bin/env bash
# Builds the Debian packages with scripts/package, checks them with lintian,
# unpacks them and runs the unpacked program on a virtual display of its own,
# side by side with the build tree's program, and the unpacked Python module
# in a clean interpreter.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION BUILD_PROGRAM BUILD_BATCH MAKE_SAMPLE
#                   PYTHON_MODULE PYTHON_VERSION PROGRAM...
# PYTHON_MODULE is the module's file name, "-" for a build without it.
set -euo pipefail
src=$1 build=$2 version=$3 build_program=$4 build_batch=$5 make_sample=$6
python_module=$7 python_version=$8
shift 8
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
# The Python package's: the module, its stubs, its copyright and changelog.
python_dir=lib/python3/dist-packages
expected_python_files() {
  [ "$python_module" = - ] && return 0
  printf '%s\n' "$1/$python_dir"/{"$python_module",objectsplit.pyi} \
    "$1"/share/doc/python3-objectsplit/{changelog.gz,copyright}
}

echo "Building the packages"
arch=$(dpkg --print-architecture)
deb=$work/out/objectsplit_${version}_$arch.deb
python_deb=$work/out/python3-objectsplit_${version}_$arch.deb
debs=("$deb")
[ "$python_module" = - ] || debs+=("$python_deb")
OUT_DIR=$work/out PACKAGE_BUILD_DIR=$build/package-build "$src/scripts/package" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
for made in "${debs[@]}"; do
  [ -f "$made" ] || fail "scripts/package made no $made"
done
[ "$(ls "$work/out")" = "$(for made in "${debs[@]}"; do basename "$made"; done | sort)" ] ||
  fail "scripts/package made other packages: $(ls "$work/out")"

echo "Checking them with lintian"
lintian --fail-on error,warning "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }

package_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort
}
diff <(expected_files ./usr | sort) <(package_files "$deb") ||
  fail "the package holds other files than expected"
if [ "$python_module" != - ]; then
  diff <(expected_python_files ./usr | sort) <(package_files "$python_deb") ||
    fail "the Python package holds other files than expected"
fi
cmake --install "$build" --prefix "$work/prefix" >/dev/null
diff <({ expected_files "$work/prefix"; expected_python_files "$work/prefix"; } | sort) \
  <(find "$work/prefix" ! -type d | sort) ||
  fail "cmake --install puts other files than expected"

for made in "${debs[@]}"; do
  dpkg -x "$made" "$work/root"
done
program=$work/root/usr/bin/objectsplit

echo "Checking the dependencies"
# The package that holds the library named lib, as the program would load it.
library_package() {
  local path candidate variant
  # ldd names the dynamic loader (which a module using thread-local storage
  # links) by its path alone.
  path=$(ldd "$1" | awk -v lib="$2" '$1 == lib {print $3} $1 ~ "/" lib "$" {print $1}')
  for candidate in "$path" "$(readlink -f "$path")"; do
    # dpkg knows a library by the path its package ships, with /usr or without.
    for variant in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
      dpkg-query -S "$variant" 2>/dev/null | sed -n 's/^\([^:]*\).*/\1/p' && return 0
    done
  done
  return 1
}
# Every library the binary links belongs to a package its package depends on.
binary_check() {
  local binary=$1 package=$2 name lib owner depends
  name=$(basename "$binary")
  depends=", $(dpkg-deb -f "$package" Depends),"
  ! objdump -p "$binary" | grep -qE 'R(UN)?PATH' || fail "$name has a library search path built in"
  ! grep -qF "$src" "$binary" || fail "$name holds the path of the source tree"
  for lib in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
    owner=$(library_package "$binary" "$lib") || fail "no installed package holds $lib"
    [[ $depends == *", $owner "* || $depends == *", $owner,"* ]] ||
      fail "$name links $lib of $owner, which the package does not depend on: $depends"
  done
  [[ $depends == *", libopencv-core"* ]] || fail "$package: no dependency on OpenCV: $depends"
}
for name in "${programs[@]}"; do
  binary_check "$work/root/usr/bin/$name" "$deb"
done
if [ "$python_module" != - ]; then
  binary_check "$work/root/usr/$python_dir/$python_module" "$python_deb"
  # The Python version the module was built for, as Debian's Python policy
  # states it; numpy for the arrays; cv2 is not needed.
  next=${python_version%.*}.$((${python_version#*.} + 1))
  depends=", $(dpkg-deb -f "$python_deb" Depends),"
  for wanted in "python3 (>= $python_version~)" "python3 (<< $next)" python3-numpy; do
    [[ $depends == *", $wanted,"* ]] ||
      fail "the Python package does not depend on $wanted: $depends"
  done
  [[ $depends != *python3-opencv* ]] || fail "the Python package depends on python3-opencv"
fi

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

if [ "$python_module" != - ]; then
  echo "Importing the unpacked module in a clean /usr/bin/python3"
  # Isolated: no PYTHONPATH, no user site; only the unpacked tree added. It
  # reads the frames as cv2 gives them and makes the packaged batch's masks.
  env -i /usr/bin/python3 -I - "$work/root/usr/$python_dir" "$work/video" \
    "$work/batch-package" >"$work/python.log" 2>&1 <<'PYTHON' ||
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import objectsplit
import cv2
import numpy as np
assert objectsplit.__file__.startswith(sys.argv[1]), objectsplit.__file__
one = objectsplit.Pass("optflow", "otsu")
frames = sorted(Path(sys.argv[2], "input").iterdir())
for n, path in enumerate(frames, 1):
    mask = one.process(cv2.imread(str(path), cv2.IMREAD_UNCHANGED))["mask"]
    written = cv2.imread(str(Path(sys.argv[3], f"bin{n:06d}.png")), cv2.IMREAD_UNCHANGED)
    assert np.array_equal(mask, written), f"frame {n}: the mask differs from the batch's"
PYTHON
    { cat "$work/python.log"; fail "the unpacked module failed"; }
fi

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
echo "The packages build, pass lintian, install their files and run as the build tree's programs"
