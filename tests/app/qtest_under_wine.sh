#!/bin/sh
# Runs a Qt Test program of the Windows cross build under Wine and shows its log as it goes.
# Qt Test's output is lost when Wine's standard output is a pipe (as under ctest), so the
# program writes its log to a file, which this follows until the program ends, so that a test
# that runs out of time shows how far it came. Wine's own messages go to a file too, shown at
# the end: the desktop process that the first window of a session starts (explorer.exe)
# outlives the program and would hold ctest's pipe open, and ctest waits for the pipe, not
# for the program.
#
# Usage: qtest_under_wine.sh WINE PROGRAM [ARGUMENT...]
# Exit status: the program's.
set -u
wine=$1
program=$2
shift 2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
"$wine" "$program" -o "$scratch/log,txt" "$@" </dev/null >"$scratch/messages" 2>&1 &
test_pid=$!
tail -n +1 -s 0.1 -F --pid="$test_pid" "$scratch/log" 2>/dev/null &
tail_pid=$!
wait "$test_pid"
status=$?
wait "$tail_pid"
cat "$scratch/messages"
exit "$status"
