#!/usr/bin/env bash
# The FTP share list pushed to the Ferryline stand-in as 100 and 1,000
# directories are added one by one, next to one write of the list a push.
#   bash bench/ftp_shares/run.sh [N ...]      (after tools/build.sh win)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin="$top/build/win/bin"
[ -x "$bin/share_push_bench.exe" ] || { echo "build first: bash tools/build.sh win" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000)
work=$(mktemp -d /tmp/orchard_ftp_shares_XXXXXX)
trap 'rm -rf "$work"' EXIT
grep -m1 "model name" /proc/cpuinfo
source "$top/tools/wine-env.sh"
# A prefix of its own: the tests may run beside it in theirs.
wine_env_start "$top/build/bench/ftp-wineprefix"
(cd "$bin" && wine ./share_push_bench.exe "Z:${work//\//\\}" "${sizes[@]}" | tr -d '\r')
wine_env_stop
