// The publish thread taking its next task from a queue of N, next to the
// walk of a plain std::map from its first key (what taking a task cost
// before), in the same run: with no file failing, and with half the files
// (keys spread over the whole line) set aside after a failure while the
// others publish. Each row times the first kTimedTakes tasks taken (or all):
// beyond them the walk's cost only grows.
//   task_line_bench.exe [N ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/publish/codec/task_line.h"
#include "server/publish/tests/walk_from_first_key.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::string> Keys(size_t n) {
  std::mt19937_64 rng(n);
  std::vector<std::string> keys;
  char text[33];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%016llX%016llX", (unsigned long long)rng(), (unsigned long long)rng());
    keys.push_back(text);
  }
  return keys;
}

constexpr uint64_t kLater = uint64_t(1) << 40;  // a retry that does not come within the run
constexpr size_t kTimedTakes = 20000;

// Seconds to take the first kTimedTakes tasks (or all), publishing each
// that does not fail; every `failEvery`-th task queued (0: none) fails at
// its first attempt and is set aside. Returns the tasks taken.
template <class Queue, class Take, class Fail>
size_t Run(Queue& q, const std::vector<std::string>& keys, size_t failEvery, Take take, Fail fail, double* seconds) {
  std::map<std::string, bool> fails;
  for (size_t i = 0; i < keys.size(); ++i) fails[keys[i]] = failEvery && i % failEvery == 0;
  size_t taken = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::string key;
  while (taken < kTimedTakes) {
    uint8_t* state = take(q, &key);
    if (state == nullptr) break;
    ++taken;
    if (fails[key])
      fail(q, key);
    else
      *state = kPublishDone;
  }
  *seconds = Seconds(t0);
  return taken;
}

void Row(const char* what, size_t n, size_t failEvery) {
  const std::vector<std::string> keys = Keys(n);
  CTaskLine line;
  WalkFromFirstKey walk;
  for (const std::string& k : keys) {
    QueuedTask t{};
    t.item.state = kPublishWaiting;
    line.Add(k, t);
    walk.Add(k);
  }
  double lineSeconds = 0, walkSeconds = 0;
  const size_t a = Run(
      line, keys, failEvery,
      [](CTaskLine& q, std::string* key) -> uint8_t* {
        QueuedTask* t = q.Next(0, key);
        return t ? &t->item.state : nullptr;
      },
      [](CTaskLine& q, const std::string& key) { q.SetAside(key, kLater); }, &lineSeconds);
  const size_t b = Run(
      walk, keys, failEvery,
      [](WalkFromFirstKey& q, std::string* key) -> uint8_t* {
        WalkFromFirstKey::Task* t = q.Next(0, key);
        return t ? &t->state : nullptr;
      },
      [](WalkFromFirstKey& q, const std::string& key) { q.SetAside(key, kLater); },
      &walkSeconds);
  std::printf("%-26s %7zu queued, first %6zu taken: task line %8.3f ms (%6.3f us/task), "
              "reference map walk %9.3f ms (%8.3f us/task)%s\n",
              what, n, a, lineSeconds * 1e3, lineSeconds * 1e6 / double(a), walkSeconds * 1e3,
              walkSeconds * 1e6 / double(b), a == b ? "" : " (DIFFERENT COUNTS)");
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(size_t(std::strtoull(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  for (size_t n : sizes) {
    Row("none failing", n, 0);
    Row("every other file failing", n, 2);
  }
  return 0;
}
