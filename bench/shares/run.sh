#!/usr/bin/env bash
# Share-list benchmark: Seedlift's share list under Wine at 1,000 and 100,000
# shares, each path's cost per share at both sizes side by side with a
# reference measured in the same run (bench/shares/shares_bench.py says which),
# and resident bytes per share.
#   bash bench/shares/run.sh [--shares 1000,100000] [--no-e2e]   (after tools/build.sh win)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# The doubles' registration server listens on TCP port 8000: a network namespace of its own.
source "$top/tools/bench-netns.sh"
bin="$top/build/win/bin"
cmake --build "$top/build/win" -j 4 --target seedlift_share_bench Seedlift seedlift_session_driver tallyhub >/dev/null
shares=1000,100000
for ((i = 1; i <= $#; i++)); do
  if [ "${!i}" = --shares ]; then j=$((i + 1)); shares=${!j}; fi
done

# The shared files, made natively: 1 byte each, the same names at every size.
files="$top/build/bench/shares"
for n in ${shares//,/ }; do
  python3 - "$files/files-$n" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
os.makedirs(d, exist_ok=True)
for i in range(n):
    p = os.path.join(d, "f%07d.avi" % i)
    if not os.path.exists(p):
        with open(p, "wb") as f:
            f.write(b"x")
PY
done

echo "processor: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
source "$top/tools/wine-env.sh"
# A prefix of its own: the tests may run beside it in theirs.
wine_env_start "$files/wineprefix"
status=0
PYTHONDONTWRITEBYTECODE=1 python3 "$top/bench/shares/shares_bench.py" --bin "$bin" --wine wine --files "$files" "$@" || status=$?
wine_env_stop
exit $status
