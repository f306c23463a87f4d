#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the build's Wine prefix ready before the first test runs: a program started into a
# prefix that is still being created fails at random. Creates it if need be, then waits until
# the Wine server has written it out and ended.
# Usage: prepare_wine_prefix.sh env WINEPREFIX=... [VARIABLE=VALUE...] WINE_LOADER
set -euo pipefail
"$@" wineboot --init
# The same environment, with the server in place of the loader.
"${@:1:$#-1}" wineserver --wait
echo "ok: the Wine prefix is ready"
