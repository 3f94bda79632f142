#!/usr/bin/env bash
# Scale benchmark: OrchardSvc under Wine on a library made directly (rows in
# "ZEDURE.db" and small files on disk) of 1,000, 10,000 and 100,000 files in
# one directory and 100,000 over 100 directories: the start until the first
# complete listing and until every file is shared again, a listing, command
# 35, an export of links, resident memory; next to Python's sqlite3 reading
# the same rows in the same run.
#   bash bench/scale/run.sh [--bin DIR] [--cases 0,1k,10k,100k,100x1k] [--timeout S]
#                                       (after tools/build.sh win)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tools/bench-netns.sh"
bin="$top/build/win/bin"
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --bin ]; then bin=$2; shift 2; else args+=("$1"); shift; fi
done
[ -x "$bin/OrchardSvc.exe" ] && [ -e "$bin/Seedlift.dll" ] || { echo "build first: bash tools/build.sh win" >&2; exit 1; }
echo "processor: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

source "$top/tools/wine-env.sh"
# A prefix of its own: the tests may run beside it in theirs.
wine_env_start "$top/build/bench/scale-wineprefix"
status=0
PYTHONDONTWRITEBYTECODE=1 python3 "$top/bench/scale/scale_bench.py" --bin "$bin" --wine wine "${args[@]}" || status=$?
wine_env_stop
exit $status
