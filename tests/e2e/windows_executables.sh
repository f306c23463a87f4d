#!/usr/bin/env bash
# The Windows build: each program is a PE32 console program for Intel 80386 that needs no DLL
# beyond the system's own, and event_demo waits on the kernel's events.
# Usage: windows_executables.sh OBJDUMP EVENT_DEMO OTHER_PROGRAM...
source "$(dirname "$0")/lib.sh"
objdump=$1
event_demo=$2
shift 2

for program in "$event_demo" "$@"; do
  name=$(basename "$program")
  headers=$WORK_DIR/$name.headers
  "$objdump" -p "$program" >"$headers"
  expect_contains "$headers" "file format pei-i386"
  expect_contains "$headers" "(PE32)"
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
echo "ok: PE32 console programs for i386, on KERNEL32 and msvcrt alone"
