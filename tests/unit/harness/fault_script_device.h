// A device whose faults are defined against the host's own steps, not the
// clock: it sits between the bus and a virtual TLB-7 and, for each reply the
// device would send (numbered from 1 in the order the host's requests are
// answered), applies the faults of a script: drop the reply, send a copy or
// the reply itself at a named later step of the host (behind the reply in
// the same wait, just after the host's next request, at the host's first step
// once the wait after that request has ended), refuse the request, or leave
// an erase or read undone yet answer it with status 0.
//
// It also watches the host's waits on its reply event (compat/wait_hooks.h):
// before each wait it lets the device answer and the host signal every reply
// already sent, then the wait ends at once, with the reply or as a time-out. So a script plays out the same way on any machine and under any
// load, and a time-out costs no time.
#pragma once

#include "compat/wait_hooks.h"
#include "sim/endpoint.h"
#include "sim/virtual_tlb7.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class ReplyFault : uint8_t {
  kDrop,               // never sent
  kCopyBeforeNext,     // sent, and a copy just behind it, in the same wait of the host
  kCopyAfterNext,      // sent, and a copy just after the host's next request (before the device sees it)
  kCopyAfterNextWait,  // sent, and a copy once the host's wait after its next request has ended,
                       // at the host's next step (its next request, or its next wait)
  kDelayAfterNext,     // sent only just after the host's next request
  kDelayAfterNextWait, // sent only once the host's wait after its next request has ended, as above
  kRefuse,             // the request is not carried out; the reply is a refusal (status 05)
  kUndone,             // an erase or read is not carried out, yet answered with status 0
};
constexpr int kReplyFaultKinds = 8;

const char* ReplyFaultName(ReplyFault fault);

struct ScriptedFault {
  int reply;  // 1-based number of the reply in the run
  ReplyFault fault;
};
using FaultScript = std::vector<ScriptedFault>;

// "3:drop,7:copy-after-next": the form a failing run prints, and replays from.
std::string FaultScriptText(const FaultScript& script);
bool ParseFaultScript(const std::string& text, FaultScript* script);

// What the device was asked, reply by reply, in this run.
enum class AskedKind : uint8_t { kIdentity, kBegin, kErase, kWrite, kFinish, kRead };
const char* AskedKindName(AskedKind kind);
// Whether `fault` means anything for a reply to `kind`.
bool FaultApplies(ReplyFault fault, AskedKind kind);

class FaultScriptDevice : public sim::Endpoint, private sim::HostInput {
 public:
  FaultScriptDevice(std::unique_ptr<sim::VirtualTlb7> device, FaultScript script);
  ~FaultScriptDevice() override;

  void AttachHostInput(sim::HostInput* input) override;
  void Receive(const uint8_t* data, size_t size) override;

  // Watches the host's waits on `replyEvent`, and its signals (one per reply
  // it has taken in). Before the host's first request.
  void WatchHost(HANDLE replyEvent);
  void StopWatching();

  sim::VirtualTlb7& Device() { return *m_device; }
  // The replies asked for so far, in order (index = reply number - 1).
  std::vector<AskedKind> Asked() const;
  // Faults of the script that met their reply.
  int Applied() const;
  // A wait began before the device and the host had settled (the run then
  // depended on timing, not only on the script).
  bool Unsettled() const;

 private:
  class Watcher;
  struct Owed {  // a request passed on, whose reply the device still owes
    int reply;
    bool synthetic;  // answered by this wrapper, not the device
    std::vector<uint8_t> message;
  };
  enum class Moment : uint8_t {
    kWaitEnd,              // as wait `wait` ends, before the host looks at what came
    kNextRequest,          // as the host's next request arrives
    kWaitAfterNextRequest, // becomes kStepAfterWait for the wait after the next request
    kStepAfterWait,        // at the host's first step (request or wait) once wait `wait` has ended
  };
  struct Held {
    Moment moment;
    int wait;
    std::vector<uint8_t> message;
  };

  void Deliver(std::vector<uint8_t> message) override;  // the device's replies
  // A reply has been produced; schedules it under m_lock, returns what goes now.
  void Produced(int reply, std::vector<uint8_t> message, std::vector<std::vector<uint8_t>>* now);
  // Counts what goes to the host as sent, under m_lock in the same step that
  // takes it from the owed or held replies: a wait that begins meanwhile
  // never finds the device settled with a reply on its way.
  void CountSent(const std::vector<std::vector<uint8_t>>& now);
  void ToHost(std::vector<std::vector<uint8_t>> messages);
  bool BeforeWait();
  void AfterWait();
  void Signalled();
  // Until every request passed on is answered and every reply sent has been
  // signalled to the host; false (and the run unsettled) past a bound.
  bool Settle(std::unique_lock<std::mutex>& hold);
  bool Settled() const;  // under m_lock

  const FaultScript m_script;
  std::unique_ptr<sim::VirtualTlb7> m_device;
  std::shared_ptr<Watcher> m_watcher;

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  sim::HostInput* m_host = nullptr;
  std::vector<AskedKind> m_asked;
  std::vector<int> m_waitOfReply;  // per reply: the first host wait that began after its request
  std::deque<Owed> m_owed;
  std::vector<Held> m_held;
  uint64_t m_sent = 0;             // replies handed to the host
  uint64_t m_signalled = 0;        // replies the host has signalled to its worker
  int m_waitsBegun = 0;
  int m_waitsEnded = 0;
  int m_applied = 0;
  bool m_unsettled = false;
};
