#!/bin/bash
# Runs one test program of the sanitizer build (the build sets it as the
# tests' launcher). Memory errors and undefined behaviour fail at once, as
# the sanitizers report them. Leak reports of the program and of every
# process it starts are collected and checked afterwards: a leak fails the
# run when a frame of its stack is the project's own code; leaks whose whole
# stack lies in system libraries (fonts, sound and display plugins) are
# listed and ignored.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
logs="$(mktemp -d)"
# Each frame ends with its module in <>, which tells the project's code apart.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:log_path=$logs/asan:stack_trace_format='    #%n %p in %f %S <%m>'"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}exitcode=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$@"
rc=$?
python3 "$here/sanitizer_leaks.py" "$(cd "$here/.." && pwd)" "$logs"
check=$?
rm -rf "$logs"
if [ "$rc" -ne 0 ]; then exit "$rc"; fi
exit "$check"
