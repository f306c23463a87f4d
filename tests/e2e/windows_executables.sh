#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: each program is a console program for the build's own machine (PE32 for
# i686, PE32+ for x86-64) that needs no DLL beyond the system's own, and event_demo waits on the
# kernel's events.
# Usage: windows_executables.sh OBJDUMP i686|x86_64 EVENT_DEMO OTHER_PROGRAM...
source "$(dirname "$0")/lib.sh"
objdump=$1 processor=$2 event_demo=$3
shift 3

case $processor in
  i686) format="file format pei-i386" magic="(PE32)" ;;
  x86_64) format="file format pei-x86-64" magic="(PE32+)" ;;
  *) fail "no header check for processor '$processor'" ;;
esac

for program in "$event_demo" "$@"; do
  name=$(basename "$program")
  headers=$WORK_DIR/$name.headers
  "$objdump" -p "$program" >"$headers"
  expect_contains "$headers" "$format"
  expect_contains "$headers" "$magic"
  expect_contains "$headers" "(Windows CUI)"
  while read -r dll; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll) ;;
      *) fail "$name needs $dll, which a Windows machine does not have" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' "$headers")
done

for function in CreateEventA SetEvent WaitForSingleObject; do
  grep -qw "$function" "$WORK_DIR/$(basename "$event_demo").headers" ||
    fail "event_demo does not import $function"
done
echo "ok: $magic console programs for $processor, on KERNEL32 and msvcrt alone"
