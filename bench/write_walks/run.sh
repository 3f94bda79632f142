#!/usr/bin/env bash
# The write side's walks at 1,000, 10,000 and 100,000 files in one directory:
# the publish thread's queue (task_line_bench.exe) next to the walk of a plain
# map, the publish manager's walks (walks_bench.exe) next to their
# references, then command 2's answer through the real OrchardSvc next to
# command 1's (answer_bench.py).
#   bash bench/write_walks/run.sh [N ...]      (after tools/build.sh win)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tools/bench-netns.sh"
bin="$top/build/win/bin"
[ -x "$bin/walks_bench.exe" ] && [ -x "$bin/task_line_bench.exe" ] && [ -x "$bin/OrchardSvc.exe" ] || { echo "build first: bash tools/build.sh win" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)

work=$(mktemp -d /tmp/orchard_walks_XXXXXX)
trap 'rm -rf "$work"' EXIT
dirs=()
for n in "${sizes[@]}"; do
  d="$work/files_$n"
  python3 - "$d" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
os.makedirs(d)
for i in range(n):
    with open(os.path.join(d, "clip%06d.avi" % i), "wb") as f:
        f.write(b"v" * (100 + i % 1000))
PY
  dirs+=("Z:${d//\//\\}")
done

grep -m1 "model name" /proc/cpuinfo
source "$top/tools/wine-env.sh"
wine_env_start "$top/build/win/wineprefix"
wine "$bin/task_line_bench.exe" "${sizes[@]}" | tr -d '\r'
wine "$bin/walks_bench.exe" "Z:${work//\//\\}" "${dirs[@]}" | tr -d '\r'
rm -rf "${work:?}"/files_*
PYTHONDONTWRITEBYTECODE=1 python3 "$top/bench/write_walks/answer_bench.py" --bin "$bin" --wine wine "${sizes[@]}"
wine_env_stop
