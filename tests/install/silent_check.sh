#!/usr/bin/env bash
# Runs a checker and fails when it fails or says anything at all: warnings
# and hints count as faults.
#
#   silent_check.sh COMMAND [ARG...]
set -uo pipefail
output=$("$@" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    printf '%s\n' "$output" >&2
    echo "FAIL: $* (status $status)" >&2
    exit 1
fi
