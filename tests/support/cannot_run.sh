#!/bin/sh
# A test that cannot run on this machine: says why, and ends as skipped (CTest's code 77), or
# failed under CI (CI set, and not "0" or "false"), where a check nobody ran must never pass.
echo "cannot run: $*"
case "${CI:-}" in "" | 0 | false) exit 77 ;; *) exit 1 ;; esac
