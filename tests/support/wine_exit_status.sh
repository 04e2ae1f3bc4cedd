#!/bin/sh
# Runs a test program under Wine (WINE PROGRAM [ARGUMENT...]) and, when it fails, says on
# standard error with which status it ended and after how long. A test that Wine ends
# before it prints anything leaves ctest's log empty otherwise: the status tells a crash
# (0xC0000005 and the like, shown modulo 256), a program that could not be started, or a
# signal (128 + its number) apart.
start=$(date +%s.%N)
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  end=$(date +%s.%N)
  awk -v program="$2" -v status="$status" -v start="$start" -v end="$end" 'BEGIN {
    printf "wine_exit_status: %s ended with status %d after %.2f s\n", program, status,
           end - start > "/dev/stderr" }'
fi
exit "$status"
