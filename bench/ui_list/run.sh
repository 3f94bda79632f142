#!/usr/bin/env bash
# File-list benchmark: OrchardUI's file page with a directory of 1,000 and
# 50,000 files under Wine and Xvfb, against a control-server double, next to
# a plain owner-data list that only exchanges the listing and sets its row
# count (the least a refresh can cost), measured in the same run.
#   bash bench/ui_list/run.sh [SIZES] [SECONDS]     (default 1000,50000 and 20)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# The double's fixed port (9090).
source "$top/tools/bench-netns.sh"
sizes=${1:-1000,50000}
seconds=${2:-20}
[ -f build/win/CMakeCache.txt ] || bash tools/build.sh win
cmake --build build/win -j 4 --target OrchardUI ui_driver ui_probe plain_list >/dev/null

grep -m1 'model name' /proc/cpuinfo || true
source tools/wine-env.sh
wine_env_start "$top/build/win/wineprefix"
PYTHONDONTWRITEBYTECODE=1 python3 bench/ui_list/ui_list_bench.py --bin build/win/bin --wine wine \
  --sizes "$sizes" --seconds "$seconds"
wine_env_stop
