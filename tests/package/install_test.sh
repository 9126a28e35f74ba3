#!/usr/bin/env bash
# cmake --install into a folder that is then moved: the files it holds, the
# programs and the module finding the library beside them, and the example
# program built against it by find_package and by pkg-config, its masks
# against the installed objectsplit-batch's.
#   install_test.sh SOURCE_DIR BUILD_DIR VERSION LIBDIR CONFIG MAKE_SAMPLE PYTHON_MODULE PROGRAM...
# LIBDIR: the install's library folder under the prefix; CONFIG: the build
# type in lower case; PYTHON_MODULE: the module's file name, "-" without it.
set -euo pipefail
src=$1 build=$2 VERSION=$3 libdir=$4 config=$5 make_sample=$6 PYTHON_MODULE=$7
shift 7
PROGRAMS=("$@")
source "$src/scripts/lib.sh"
source "$src/tests/package/common.sh"

work=$(mktemp -d)
on_exit 'rm -rf "$work"'

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved
expected() {
  library_files "$prefix" "$libdir"
  dev_files "$prefix" "$libdir" "$config"
  program_files "$prefix"
  [ "$PYTHON_MODULE" = - ] || { python_files "$prefix"; report_files "$prefix"; }
}
diff <(expected | sort) <(find "$prefix" ! -type d | sort) ||
  fail "cmake --install puts other files than expected"

# The programs and the module load the moved library through their run path.
binaries=("$prefix/bin/objectsplit-batch" "$prefix/bin/objectsplit-sweep")
[ "$PYTHON_MODULE" = - ] || binaries+=("$prefix/$python_dir/objectsplit/$PYTHON_MODULE")
for binary in "${binaries[@]}"; do
  runpath=$(objdump -p "$binary" | awk '$1 == "RUNPATH" {print $2}')
  [[ $runpath == '$ORIGIN/'* && $runpath != *:* ]] ||
    fail "${binary##*/} has the run path '$runpath', not one relative to itself"
  loaded=$(env -u LD_LIBRARY_PATH ldd "$binary" | awk '$1 == "libobjectsplit.so.0" {print $3}')
  [ "$(readlink -f "$loaded")" = "$prefix/$libdir/libobjectsplit.so.$VERSION" ] ||
    fail "${binary##*/} loads libobjectsplit.so.0 from '$loaded'"
done
if [ "$PYTHON_MODULE" != - ]; then
  env -i /usr/bin/python3 -I -c 'import sys; sys.path.insert(0, sys.argv[1]); import objectsplit
assert objectsplit.__file__.startswith(sys.argv[1]), objectsplit.__file__
objectsplit.Pass("optflow", "otsu")' "$prefix/$python_dir" >"$work/python.log" 2>&1 ||
    { cat "$work/python.log"; fail "the installed module does not import"; }
fi

example_check "$prefix/share/doc/libobjectsplit-dev/examples" "$prefix" "$libdir" "$make_sample" \
  "$work" env -u LD_LIBRARY_PATH "$prefix/bin/objectsplit-batch"
echo "cmake --install gives a tree that moves, runs, and builds the example by either way"
