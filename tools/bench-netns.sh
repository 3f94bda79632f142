# Sourced at the top of a benchmark that runs OrchardSvc or the P2P doubles: their fixed ports
# (9090, 8000) meet no other program when the benchmark runs again, with the same
# arguments, in a network namespace of its own (root only; as it is elsewhere).
if [ -z "${ORCHARD_BENCH_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env ORCHARD_BENCH_NETNS=1 unshare -n bash -c 'ip link set lo up; exec bash "$0" "$@"' "$0" "$@"
fi
