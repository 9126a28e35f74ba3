#!/usr/bin/env bash
# Builds the Debian packages with scripts/package into BUILD_DIR/package-out,
# checks them with lintian, their files and dependencies, unpacks them into a scratch root, builds the
# example program against the unpacked development files and runs the
# unpacked programs (the batch without a display, the program on a virtual
# display of its own) side by side with the build tree's, and the unpacked
# Python module in a clean interpreter.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION BUILD_PROGRAM BUILD_BATCH MAKE_SAMPLE
#                   PYTHON_MODULE PYTHON_VERSION PROGRAM...
set -euo pipefail
src=$1 build=$2 VERSION=$3 build_program=$4 build_batch=$5 make_sample=$6
PYTHON_MODULE=$7 python_version=$8
shift 8
PROGRAMS=("$@")
source "$src/scripts/lib.sh"
source "$src/tests/package/common.sh"

work=$(mktemp -d)
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  rm -rf "$work"
}
on_exit cleanup

echo "Building the packages"
# They stay in BUILD_DIR/package-out, with the tree they were built from in
# BUILD_DIR/package-build: the reproducibility test builds them again to
# compare, and scripts/test runs their autopkgtest.
out=$build/package-out
rm -rf "$out"
arch=$(dpkg --print-architecture)
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libobjectsplit0 libobjectsplit-dev objectsplit python3-objectsplit objectsplit-report)
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$out/${package}_${VERSION}_$arch.deb
done
deb[objectsplit-report]=$out/objectsplit-report_${VERSION}_all.deb
# Debugging symbols of every package with a binary.
made=("${deb[@]}")
for package in libobjectsplit0 objectsplit python3-objectsplit; do
  made+=("$out/$package-dbgsym_${VERSION}_$arch.deb")
done
OUT_DIR=$out PACKAGE_BUILD_DIR=$build/package-build "$src/scripts/package" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
[ "$(ls "$out")" = "$(for file in "${made[@]}"; do basename "$file"; done | sort)" ] ||
  fail "scripts/package made other packages: $(ls "$out")"
[ "$(sort "$work/package.log")" = "$(for file in "${made[@]}"; do echo "$out/${file##*/}"; done | sort)" ] ||
  { cat "$work/package.log"; fail "scripts/package printed other lines than the packages' paths"; }

echo "Checking them with lintian"
# It leaves the databases of its index of ELF files (mldbm-elf-*) in TMPDIR.
TMPDIR=$work lintian --fail-on error,warning,info "${made[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors, warnings or notes"; }

package_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort
}
check_files() {
  local package=$1
  shift
  diff <("$@" | sort) <(package_files "${deb[$package]}") ||
    fail "$package holds other files than expected"
}
check_files libobjectsplit0 library_files ./usr "$libdir"
check_files libobjectsplit-dev dev_files ./usr "$libdir" none
check_files objectsplit program_files ./usr
check_files python3-objectsplit python_files ./usr
check_files objectsplit-report report_files ./usr
[ "$(dpkg-deb -f "${deb[libobjectsplit0]}" Multi-Arch)" = same ] ||
  fail "libobjectsplit0 is not Multi-Arch: same"

for package in "${packages[@]}"; do
  dpkg -x "${deb[$package]}" "$work/root"
done
root_libdir=$work/root/usr/$libdir
program=$work/root/usr/bin/objectsplit

echo "Checking the dependencies"
# The package that holds the library named lib, as the binary would load it
# with the unpacked library folder first.
library_package() {
  local path candidate variant package
  # ldd names the dynamic loader (which a module using thread-local storage
  # links) by its path alone.
  path=$(LD_LIBRARY_PATH=$root_libdir ldd "$1" |
    awk -v lib="$2" '$1 == lib {print $3} $1 ~ "/" lib "$" {print $1}')
  if [[ $path == "$work/root/"* ]]; then
    for package in "${packages[@]}"; do
      package_files "${deb[$package]}" | grep -qxF ".${path#"$work/root"}" && echo "$package" &&
        return 0
    done
    return 1
  fi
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
  depends=", $(dpkg-deb -f "${deb[$package]}" Depends),"
  ! objdump -p "$binary" | grep -qE 'R(UN)?PATH' || fail "$name has a library search path built in"
  ! grep -qF "$src" "$binary" || fail "$name holds the path of the source tree"
  for lib in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
    owner=$(library_package "$binary" "$lib") || fail "no package holds $lib of $name"
    [[ $depends == *", $owner "* || $depends == *", $owner,"* ]] ||
      fail "$name links $lib of $owner, which $package does not depend on: $depends"
  done
  [[ $depends == *", libopencv-core"* ]] || fail "$package: no dependency on OpenCV: $depends"
}
binary_check "$root_libdir/libobjectsplit.so.$VERSION" libobjectsplit0
for name in "${PROGRAMS[@]}" objectsplit-sample; do
  binary_check "$work/root/usr/bin/$name" objectsplit
done
binary_check "$work/root/usr/$python_dir/objectsplit/$PYTHON_MODULE" python3-objectsplit
# What links the library or builds against it takes this very version of it.
for package in libobjectsplit-dev objectsplit python3-objectsplit; do
  depends=", $(dpkg-deb -f "${deb[$package]}" Depends),"
  [[ $depends == *", libobjectsplit0 (= $VERSION),"* ]] ||
    fail "$package does not depend on libobjectsplit0 (= $VERSION): $depends"
done
[[ ", $(dpkg-deb -f "${deb[libobjectsplit-dev]}" Depends)," == *", libopencv-dev,"* ]] ||
  fail "libobjectsplit-dev does not depend on libopencv-dev"
# Programs built against the library depend on it from the version they saw.
dpkg-deb --ctrl-tarfile "${deb[libobjectsplit0]}" | tar -xOf - ./shlibs ./symbols \
  >"$work/library.control"
grep -qxF "libobjectsplit 0 libobjectsplit0 (>= $VERSION)" "$work/library.control" ||
  fail "libobjectsplit0 has no shlibs line for its soname"
grep -qxF "libobjectsplit.so.0 libobjectsplit0 #MINVER#" "$work/library.control" ||
  fail "libobjectsplit0 has no symbols file"
# The library is made known to the loader by a trigger, not by scripts.
[ "$(dpkg-deb --ctrl-tarfile "${deb[libobjectsplit0]}" | tar -xOf - ./triggers | grep -v '^#')" = \
  "activate-noawait ldconfig" ] || fail "libobjectsplit0 has no ldconfig trigger"
# No maintainer scripts, but for the module's byte-compiling, which dh_python3
# writes for every Python package: py3compile after install, py3clean before
# removal, nothing else.
for package in "${packages[@]}"; do
  scripts=$(dpkg-deb --ctrl-tarfile "${deb[$package]}" | tar -tf - |
    grep -E '/(pre|post)(inst|rm)$' || true)
  if [ "$package" = python3-objectsplit ]; then
    for script in $scripts; do
      # Outside dh_python3's own sections only the shebang and set -e.
      dpkg-deb --ctrl-tarfile "${deb[$package]}" | tar -xOf - "$script" |
        awk '/^# Automatically added by / { inside = ($5 == "dh_python3"); if (inside) next }
             /^# End automatically added section/ && inside { inside = 0; next }
             !inside && !/^(#!\/bin\/sh|set -e|)$/' | grep -q . &&
        fail "$package's $script does more than byte-compile its module"
    done
  elif [ -n "$scripts" ]; then
    fail "$package has maintainer scripts"
  fi
done
# The Python version the module was built for, as Debian's Python policy
# states it; numpy for the arrays; cv2 only recommended, for the examples.
next=${python_version%.*}.$((${python_version#*.} + 1))
depends=", $(dpkg-deb -f "${deb[python3-objectsplit]}" Depends),"
for wanted in "python3 (>= $python_version~)" "python3 (<< $next)" python3-numpy; do
  [[ $depends == *", $wanted,"* ]] ||
    fail "python3-objectsplit does not depend on $wanted: $depends"
done
[[ $depends != *python3-opencv* ]] || fail "python3-objectsplit depends on python3-opencv"
[[ ", $(dpkg-deb -f "${deb[python3-objectsplit]}" Recommends)," == *", python3-opencv,"* ]] ||
  fail "python3-objectsplit does not recommend python3-opencv"
depends=", $(dpkg-deb -f "${deb[objectsplit-report]}" Depends),"
for wanted in "python3-objectsplit (>= $VERSION)" python3-matplotlib python3-opencv; do
  [[ $depends == *", $wanted,"* ]] || fail "objectsplit-report does not depend on $wanted: $depends"
done
env PYTHONPATH="$work/root/usr/$python_dir" LD_LIBRARY_PATH="$root_libdir" \
  "$work/root/usr/bin/objectsplit-report" --help >"$work/report-help" 2>&1 ||
  { cat "$work/report-help"; fail "the unpacked objectsplit-report --help failed"; }

example_check "$work/root/usr/share/doc/libobjectsplit-dev/examples" "$work/root/usr" "$libdir" \
  "$make_sample" "$work" env LD_LIBRARY_PATH="$root_libdir" "$work/root/usr/bin/objectsplit-batch"

echo "Running the unpacked objectsplit-batch without a display"
"$make_sample" --benchmark "$work/video" 320 240 6 >/dev/null
# The unpacked batch loads the unpacked library; the build tree's its own.
for side in package build; do
  bin=$build_batch libs=
  [ "$side" = package ] && bin=$work/root/usr/bin/objectsplit-batch libs=$root_libdir
  env -u DISPLAY LD_LIBRARY_PATH="$libs" timeout 120 "$bin" "$work/video" "$work/batch-$side" \
    optflow otsu >"$work/batch-$side.out" 2>"$work/batch-$side.err" ||
    { cat "$work/batch-$side.err"; fail "$bin failed"; }
done
diff "$work/batch-build.out" "$work/batch-package.out" ||
  fail "the packaged objectsplit-batch printed other figures than the build tree's"
diff -r "$work/batch-build" "$work/batch-package" ||
  fail "the packaged objectsplit-batch wrote other files than the build tree's"

echo "Importing the unpacked module in a clean /usr/bin/python3"
# Isolated: no PYTHONPATH, no user site; only the unpacked tree (and its
# library folder) added. It reads the frames as cv2 gives them and makes the
# packaged batch's masks.
env -i LD_LIBRARY_PATH="$root_libdir" /usr/bin/python3 -I - "$work/root/usr/$python_dir" \
  "$work/video" "$work/batch-package" >"$work/python.log" 2>&1 <<'PYTHON' ||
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

echo "Checking the unpacked module's stubs and metadata"
# As installed: found on the interpreter's path alone, no MYPYPATH.
unpacked=(env -i LD_LIBRARY_PATH="$root_libdir" PYTHONPATH="$work/root/usr/$python_dir"
  HOME="$work" /usr/bin/python3)
(cd "$work" && "${unpacked[@]}" -m mypy.stubtest objectsplit) >"$work/stubtest.log" 2>&1 ||
  { cat "$work/stubtest.log"; fail "stubtest finds the unpacked stubs unlike the module"; }
(cd "$work" && "${unpacked[@]}" -m mypy --strict --cache-dir=/dev/null \
  "$src/tests/python/typed_use.py") >"$work/mypy.log" 2>&1 ||
  { cat "$work/mypy.log"; fail "mypy --strict does not take a typed use of the unpacked module"; }
"${unpacked[@]}" -c 'import importlib.metadata as m, objectsplit, sys
assert m.version("objectsplit") == objectsplit.__version__ == sys.argv[1], objectsplit.__version__
' "$VERSION" >"$work/metadata.log" 2>&1 ||
  { cat "$work/metadata.log"; fail "the unpacked module's metadata is not version $VERSION"; }

xvfb_start
# Qt makes its runtime folder in TMPDIR without one.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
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
echo "The packages build, pass lintian, hold their files and run as the build tree's programs"
