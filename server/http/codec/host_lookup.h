// HostLookup: the addresses of the lookup and p2s server's host name, looked
// up anew for each request on a thread of its own, so that a request waits
// for them only within its own time and a stop ends the wait at once,
// however long the system's resolver takes. Platform-free: the lookup itself
// is the caller's function.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HostLookup {
 public:
  // The IPv4 addresses of a name (in_addr values as they lie in memory);
  // empty when it has none. May block for as long as the system likes.
  using Resolve = std::function<std::vector<uint32_t>(const std::string& name)>;
  // Polled while waiting: true ends the wait.
  using Cancelled = std::function<bool()>;

  enum Outcome {
    kFound,      // *addresses holds at least one
    kNotFound,   // the name has no address (or is reserved never to have one)
    kTimedOut,   // the lookup still runs and no earlier one found an address
    kCancelled,
  };

  explicit HostLookup(Resolve resolve);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Dotted text is taken as it is; a name under ".invalid" is never looked
  // up. Any other name is looked up for each call, so that a server that
  // moves is found again; a call that comes while a lookup of the name runs
  // takes that lookup's answer instead of starting another, so a stalled
  // resolver has one lookup per name at a time. Waits at most waitMs; when
  // the lookup has not ended by then, the last lookup's addresses are taken,
  // if it found any (kFound), else kTimedOut.
  // *startedLookup (when given) is set when this call started a lookup.
  Outcome Find(const std::string& name, uint32_t waitMs, const Cancelled& cancelled, std::vector<uint32_t>* addresses,
               bool* startedLookup = nullptr);

  // Lookups started so far.
  int Lookups() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // shared with the lookup threads, which may outlive this object
};

// The in_addr value of dotted IPv4 text ("a.b.c.d", each 0 to 255, decimal
// without leading zeros beyond a single 0); false for anything else.
bool ParseDottedIpv4(const std::string& text, uint32_t* inAddr);
// True for "invalid" and names under it (any letter case, a final dot allowed).
bool IsReservedInvalidName(const std::string& name);
