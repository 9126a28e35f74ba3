# shellcheck shell=bash
# Shared by the package tests: sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files of each package, under prefix with the library folder libdir;
# config names the CMake package's per-configuration file. PROGRAMS (array)
# and PYTHON_MODULE are set by the caller.
library_files() {
  local prefix=$1 libdir=$2
  printf '%s\n' "$prefix/$libdir"/libobjectsplit.so.{0,"$VERSION"} \
    "$prefix"/share/doc/libobjectsplit0/{changelog.gz,copyright}
}
dev_files() {
  local prefix=$1 libdir=$2 config=$3
  printf '%s\n' "$prefix/include/objectsplit/objectsplit.hpp" "$prefix/$libdir/libobjectsplit.so" \
    "$prefix/$libdir/pkgconfig/objectsplit.pc" \
    "$prefix/$libdir"/cmake/objectsplit/objectsplit{Config,ConfigVersion,Targets,Targets-"$config"}.cmake \
    "$prefix"/share/doc/libobjectsplit-dev/{changelog.gz,copyright} \
    "$prefix"/share/doc/libobjectsplit-dev/examples/{CMakeLists.txt,mask-video.cpp}
}
program_files() {
  local prefix=$1 program
  for program in "${PROGRAMS[@]}"; do
    echo "$prefix/bin/$program"
    echo "$prefix/share/man/man1/$program.1.gz"
  done
  printf '%s\n' "$prefix"/bin/objectsplit-sample "$prefix"/share/man/man1/objectsplit-sample.1.gz
  printf '%s\n' "$prefix"/share/doc/objectsplit/{README.md.gz,changelog.gz,copyright}
  printf '%s\n' "$prefix"/share/doc/objectsplit/docs/{code,install,library,live,motion,scoring,speed,sweeping,tuning}.md.gz
}
python_dir=lib/python3/dist-packages
python_files() {
  local prefix=$1
  printf '%s\n' "$prefix/$python_dir"/objectsplit/{"$PYTHON_MODULE",__init__.py,__init__.pyi} \
    "$prefix/$python_dir"/objectsplit/{_objectsplit.pyi,py.typed} \
    "$prefix/$python_dir/objectsplit-$VERSION.dist-info"/{INSTALLER,METADATA,RECORD} \
    "$prefix"/share/doc/python3-objectsplit/{changelog.gz,copyright} \
    "$prefix"/share/doc/python3-objectsplit/examples/{compare.py,tune.py}
}
report_files() {
  local prefix=$1
  printf '%s\n' "$prefix"/bin/objectsplit-report "$prefix"/share/man/man1/objectsplit-report.1.gz \
    "$prefix"/share/doc/objectsplit-report/{changelog.gz,copyright}
}

# Builds the example program of example_dir against the objectsplit under
# prefix, once by its CMake package and once by pkg-config, runs both on a
# small clip and compares their masks byte for byte with those of the batch
# command given after the arguments. libdir: the prefix's library folder,
# which the pkg-config build needs at run time.
example_check() {
  local example_dir=$1 prefix=$2 libdir=$3 make_sample=$4 work=$5
  shift 5
  local batch=("$@") log=$work/example.log flags
  echo "Building examples/cpp against $prefix"
  cmake -S "$example_dir" -B "$work/example-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 && cmake --build "$work/example-cmake" >>"$log" 2>&1 ||
    { cat "$log"; fail "the example does not build with find_package"; }
  grep -qxF "objectsplit_DIR:PATH=$prefix/$libdir/cmake/objectsplit" \
    "$work/example-cmake/CMakeCache.txt" || fail "find_package found another objectsplit"
  flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs objectsplit) ||
    fail "pkg-config does not find objectsplit"
  # shellcheck disable=SC2086  # the flags are words
  g++ -std=c++17 -Wall -Wextra -Werror "$example_dir/mask-video.cpp" $flags \
    -o "$work/mask-video-pkgconfig" >"$log" 2>&1 ||
    { cat "$log"; fail "the example does not build with pkg-config"; }

  "$make_sample" "$work/example.mkv" 160 120 6 >/dev/null
  local -A built=([find_package]=$work/example-cmake/mask-video
    [pkg-config]=$work/mask-video-pkgconfig)
  local run way masks
  for run in "optflow otsu" "framecnt"; do
    # shellcheck disable=SC2086  # method and submethod
    "${batch[@]}" "$work/example.mkv" "$work/example-batch" $run >/dev/null 2>"$log" ||
      { cat "$log"; fail "${batch[*]} failed"; }
    for way in find_package pkg-config; do
      masks=$work/example-masks
      rm -rf "$masks"
      # shellcheck disable=SC2086
      LD_LIBRARY_PATH=$prefix/$libdir "${built[$way]}" "$work/example.mkv" "$masks" $run \
        >"$log" 2>&1 || { cat "$log"; fail "the example by $way failed on $run"; }
      [ "$(cat "$log")" = "6 frames" ] ||
        { cat "$log"; fail "the example by $way printed other lines on $run"; }
      diff <(cd "$work/example-batch" && ls bin*.png) <(ls "$masks") >/dev/null ||
        fail "the example by $way wrote other files than the batch's masks on $run: $(ls "$masks")"
      for mask in "$work"/example-batch/bin*.png; do
        cmp -s "$mask" "$masks/${mask##*/}" ||
          fail "the example by $way on $run: ${mask##*/} differs from the batch's"
      done
    done
    rm -rf "$work/example-batch"
  done
  # An input it cannot read: one line naming it, status 1.
  local status=0
  LD_LIBRARY_PATH=$prefix/$libdir "$work/mask-video-pkgconfig" "$work/missing.mkv" \
    "$work/example-missing" >"$log" 2>&1 || status=$?
  [ "$status" -eq 1 ] && [ "$(wc -l <"$log")" -eq 1 ] && grep -qF "$work/missing.mkv" "$log" ||
    { cat "$log"; fail "a missing input gave status $status and other lines"; }
}
