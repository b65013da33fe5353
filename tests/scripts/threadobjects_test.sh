#!/usr/bin/env bash
# scripts/check-thread-objects passes a thread-pass program whose objects
# reference __tsan_init and whose shared libraries are in-tree or lie in the
# system's library folders, and fails, naming the file, on an uninstrumented
# object or a shared library from anywhere else.
#   threadobjects_test.sh <scripts/check-thread-objects> <C++ compiler>
set -uo pipefail
check="$1"
cxx="$2"
source "$(dirname "${BASH_SOURCE[0]}")/shelltest.sh" threadobjects

# A thread build of one checked program: its link line in build.ninja, its
# CTest entry labelled checked:thread, and objects whose symbol tables are
# all the check reads.
b="$work/build"
mkdir -p "$b/tests"
echo "CMAKE_CXX_COMPILER:FILEPATH=$cxx" > "$b/CMakeCache.txt"
echo 'extern "C" void __tsan_init(); void instrumented() { __tsan_init(); }' > "$work/instrumented.cpp"
echo 'void plain() {}' > "$work/plain.cpp"
"$cxx" -c "$work/instrumented.cpp" -o "$b/tests/instrumented.o" || fail "cannot compile the fixture objects"
"$cxx" -c "$work/plain.cpp" -o "$b/tests/plain.o" || fail "cannot compile the fixture objects"
printf '#!/bin/sh\n' > "$b/tests/test_fixture"
chmod +x "$b/tests/test_fixture"
cat > "$b/CTestTestfile.cmake" <<CTEST
add_test(fixture "$b/tests/test_fixture")
set_tests_properties(fixture PROPERTIES LABELS "checked:thread")
CTEST
# build.ninja: test_fixture linked from <object> and <shared library...>.
link() {
  local object="$1"
  shift
  {
    echo "build tests/test_fixture: CXX_EXECUTABLE_LINKER__test_fixture_RelWithDebInfo $object"
    echo "  LINK_LIBRARIES = $*"
  } > "$b/build.ninja"
}

compiler_dir="$(dirname "$("$cxx" -print-libgcc-file-name)")"
multiarch="$("$cxx" -print-multiarch 2>/dev/null || true)"
system_libs=(/usr/lib/libfixture.so /lib64/libfixture.so.1 "$compiler_dir/libfixture.so")
if [ -n "$multiarch" ]; then
  system_libs+=("/usr/lib/$multiarch/libfixture.so.2.0" "/lib/$multiarch/libfixture.so")
fi
link tests/instrumented.o "${system_libs[@]}"
out="$("$check" "$b" 2>&1)" || fail "a program linking the system's libraries fails:
$out"
case "$out" in
  *"not checked: ${#system_libs[@]} shared libraries of the system"*) ;;
  *) fail "the summary does not count the ${#system_libs[@]} libraries of the system: $out" ;;
esac

link tests/plain.o "${system_libs[@]}"
out="$("$check" "$b" 2>&1)" && fail "an uninstrumented object passes"
[[ "$out" == *"tests/plain.o"* ]] || fail "the failure does not name the uninstrumented object: $out"

# Shared libraries outside the build whose objects nobody checked: another
# build's, /usr/local's, /opt's, one below a library folder, one that only
# seems to be in one.
for foreign in "$work/main-build/libzel_engine.so" /usr/local/lib/libfixture.so /opt/vendor/lib/libfixture.so.1 \
  /usr/lib/fixture/libfixture.so /usr/lib/../../opt/libfixture.so; do
  link tests/instrumented.o "${system_libs[0]}" "$foreign"
  out="$("$check" "$b" 2>&1)" && fail "a program linking $foreign passes"
  [[ "$out" == *"$foreign is a shared library from outside"* ]] || fail "the failure does not name $foreign: $out"
done

finish check-thread-objects
