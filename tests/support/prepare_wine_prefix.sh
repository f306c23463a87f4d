#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the build's Wine prefix ready before the first test runs: a program started into a
# prefix that is still being created fails at random. Creates it if need be, waits until the
# Wine server has written it out and ended, then starts the server that the tests share.
# Usage: prepare_wine_prefix.sh env WINEPREFIX=... [VARIABLE=VALUE...] WINE_LOADER
set -euo pipefail
# The same environment, with the server in place of the loader.
server=("${@:1:$#-1}" wineserver)
# A server that an earlier run left (one cut short before its cleanup, or this fixture run
# again) would keep the wait below waiting: it is ended first. -k fails when there is none.
"${server[@]}" -k 2>/dev/null || true
"${server[@]}" --wait
"$@" wineboot --init
"${server[@]}" --wait
# One server for all the tests, kept for ten minutes after its last program has ended (the
# fixture's cleanup ends it sooner): a server left to end three seconds after each program may
# be closing down just as the next program starts, which then fails with "wine client error:0:
# recvmsg: Connection reset by peer" before it has run a line of its own. The server and the
# prefix's services (started by the first program, here wineboot) live as long as it does, and
# would hold the output of whichever test started them: they get none, and CTest waits for none.
"${server[@]}" -p600 </dev/null >/dev/null 2>&1
"$@" wineboot </dev/null >/dev/null 2>&1
echo "ok: the Wine prefix is ready and its server runs"
