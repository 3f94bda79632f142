// The server host's lookup with a resolver the test holds: one lookup per
// name at a time however many requests come, a wait bounded by its time and
// ended by a cancel while the resolver stalls, ".invalid" and dotted text
// never looked up, and every request after a lookup ended looking the name
// up again.
#include "server/http/codec/host_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A resolver that answers only once released (or at once when open).
class HeldResolver {
 public:
  explicit HeldResolver(bool open) : open_(open) {}
  ~HeldResolver() { WaitIdle(); }
  std::vector<uint32_t> operator()(const std::string& name) {
    std::unique_lock<std::mutex> hold(lock_);
    ++calls_;
    ++inside_;
    changed_.notify_all();
    names_.push_back(name);
    changed_.wait(hold, [this] { return open_; });
    --inside_;
    changed_.notify_all();
    if (name.find("nowhere") != std::string::npos) return {};
    return {0x0100007Fu, 0x0200007Fu};
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // The lookup threads have left the resolver (they end right after).
  void WaitIdle() { WaitCalls(0); }
  // As WaitIdle, once `calls` lookups have come: a lookup thread that starts
  // late has not called yet when its caller's wait runs out.
  void WaitCalls(int calls) {
    Release();
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this, calls] { return calls_ >= calls && inside_ == 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_;
  int calls_ = 0;
  int inside_ = 0;
  std::vector<std::string> names_;
};

HostLookup::Resolve Through(HeldResolver* r) {
  return [r](const std::string& name) { return (*r)(name); };
}

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const HostLookup::Cancelled kNever = [] { return false; };

}  // namespace

TEST(HostLookup, NamesThatAreNeverLookedUp) {
  HeldResolver resolver(true);
  HostLookup hosts(Through(&resolver));
  struct Row {
    const char* name;
    HostLookup::Outcome outcome;
    uint32_t address;
  } rows[] = {
      {"127.0.0.1", HostLookup::kFound, 0x0100007Fu},
      {"10.1.2.3", HostLookup::kFound, 0x0302010Au},
      {"maps.orchard.invalid", HostLookup::kNotFound, 0},
      {"P2S.ORCHARD.INVALID.", HostLookup::kNotFound, 0},
      {"invalid", HostLookup::kNotFound, 0},
      {"", HostLookup::kNotFound, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint32_t> found;
      EXPECT_EQ(hosts.Find(r.name, 1000, kNever, &found), r.outcome);
      EXPECT_EQ(found, r.address ? std::vector<uint32_t>{r.address} : std::vector<uint32_t>{});
    }
  }
  EXPECT_EQ(hosts.Lookups(), 0);
  EXPECT_EQ(resolver.Calls(), 0);
}

TEST(HostLookup, OneLookupPerNameWithinEachCallersTime) {
  HeldResolver resolver(false);  // stalls until released
  HostLookup hosts(Through(&resolver));
  struct Row {
    const char* name;
    uint32_t waitMs;
    bool cancel;
    HostLookup::Outcome outcome;
    bool starts;
  } rows[] = {
      {"first request: starts the lookup, out of time", 150, false, HostLookup::kTimedOut, true},
      {"second request: waits for the same lookup", 150, false, HostLookup::kTimedOut, false},
      {"a stop ends the wait at once", 30000, true, HostLookup::kCancelled, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> found;
    bool started = false;
    std::atomic<bool> stop{false};
    std::thread stopper;
    if (r.cancel) stopper = std::thread([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop = true;
    });
    const Clock::time_point t = Clock::now();
    EXPECT_EQ(hosts.Find("lookup.example", r.waitMs, [&stop] { return stop.load(); }, &found, &started), r.outcome);
    const long long ms = MsSince(t);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(started, r.starts);
    EXPECT_LT(ms, r.cancel ? 1000 : r.waitMs + 500);
    if (!r.cancel) {
      EXPECT_GE(ms, r.waitMs - 20);
    }
    EXPECT_TRUE(found.empty());
  }
  // Many requests at once while it stalls: still the one lookup.
  std::vector<std::thread> requests;
  for (int i = 0; i < 8; ++i)
    requests.emplace_back([&hosts] {
      std::vector<uint32_t> found;
      hosts.Find("lookup.example", 50, kNever, &found);
    });
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(resolver.Calls(), 1);

  resolver.Release();
  std::vector<uint32_t> found;
  EXPECT_EQ(hosts.Find("lookup.example", 30000, kNever, &found), HostLookup::kFound);
  EXPECT_EQ(found, (std::vector<uint32_t>{0x0100007Fu, 0x0200007Fu}));
  EXPECT_EQ(hosts.Find("other.example", 30000, kNever, &found), HostLookup::kFound);
}

TEST(HostLookup, AResolverSlowerThanTheWaitGivesTheLastAnswer) {
  std::mutex lock;
  std::condition_variable changed;
  bool hold = false;
  int calls = 0;
  HostLookup hosts([&](const std::string&) {
    std::unique_lock<std::mutex> g(lock);
    ++calls;
    changed.wait(g, [&] { return !hold; });
    return std::vector<uint32_t>{uint32_t(calls)};
  });
  std::vector<uint32_t> found;
  EXPECT_EQ(hosts.Find("slow.example", 30000, kNever, &found), HostLookup::kFound);
  EXPECT_EQ(found, std::vector<uint32_t>{1u});
  {
    std::lock_guard<std::mutex> g(lock);
    hold = true;
  }
  EXPECT_EQ(hosts.Find("slow.example", 50, kNever, &found), HostLookup::kFound) << "the last answer";
  EXPECT_EQ(found, std::vector<uint32_t>{1u});
  {
    std::lock_guard<std::mutex> g(lock);
    hold = false;
    changed.notify_all();
  }
  // The slow lookup ends (a call may still take its answer); a call after
  // that looks the name up anew.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hosts.Find("slow.example", 30000, kNever, &found), HostLookup::kFound);
  }
  std::lock_guard<std::mutex> g(lock);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(found, std::vector<uint32_t>{uint32_t(calls)}) << "the latest lookup's answer";
  EXPECT_EQ(hosts.Lookups(), calls);
}

TEST(HostLookup, EachRequestLooksTheNameUpAgain) {
  // A server that moves, or whose name comes and goes, is found as it is now.
  std::mutex lock;
  std::vector<uint32_t> answer;
  std::vector<std::string> asked;
  HostLookup hosts([&](const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back(name);
    return answer;
  });
  struct Row {
    const char* name;
    std::vector<uint32_t> answer;
    HostLookup::Outcome outcome;
  } rows[] = {
      {"first address", {0x0A00000Au}, HostLookup::kFound},
      {"the server moved", {0x0B00000Bu, 0x0C00000Cu}, HostLookup::kFound},
      {"the name has no address now", {}, HostLookup::kNotFound},
      {"it has one again", {0x0D00000Du}, HostLookup::kFound},
  };
  size_t n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard<std::mutex> hold(lock);
      answer = r.answer;
    }
    std::vector<uint32_t> found;
    bool started = false;
    EXPECT_EQ(hosts.Find("moving.example", 30000, kNever, &found, &started), r.outcome);
    EXPECT_EQ(found, r.answer);
    EXPECT_TRUE(started);
    EXPECT_EQ(hosts.Lookups(), int(++n));
  }
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(asked, std::vector<std::string>(n, "moving.example"));
}

TEST(HostLookup, TheLookupOutlivesItsOwner) {
  // The owner goes while the resolver still stalls; the lookup thread finds
  // what it writes to still there when it returns.
  HeldResolver resolver(false);
  {
    HostLookup hosts(Through(&resolver));
    std::vector<uint32_t> found;
    EXPECT_EQ(hosts.Find("late.example", 20, kNever, &found), HostLookup::kTimedOut);
  }
  resolver.WaitCalls(1);
  EXPECT_EQ(resolver.Calls(), 1);
}

TEST(HostLookup, DottedText) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t address;
  } rows[] = {
      {"0.0.0.0", true, 0}, {"255.255.255.255", true, 0xFFFFFFFFu}, {"1.2.3.4", true, 0x04030201u},
      {"1.2.3", false, 0}, {"1.2.3.4.5", false, 0}, {"256.1.1.1", false, 0}, {"01.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0}, {" 1.2.3.4", false, 0}, {"1..3.4", false, 0}, {"1.2.3.-4", false, 0},
      {"1234.1.1.1", false, 0}, {"a.b.c.d", false, 0}, {"", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    uint32_t a = 0;
    EXPECT_EQ(ParseDottedIpv4(r.text, &a), r.ok);
    if (r.ok) {
      EXPECT_EQ(a, r.address);
    }
  }
}
