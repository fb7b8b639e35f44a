// A device that times its replies against the host on purpose: it sits
// between the bus and a virtual TLB-7, passes the host's requests on and the
// device's replies back, and at chosen moments holds a reply, sends a copy of
// an earlier one, or slips in a reply of its own, each at the instant that
// hurts the host most (just after the host's next request has gone out).
#pragma once

#include "sim/endpoint.h"
#include "sim/virtual_tlb7.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

struct ReplyScript {
  // A copy of the acknowledgement of block `copyAckOf` (0-based) reaches the
  // host just after the host's request of block `copyAckOf + 1`, before the
  // device sees that request.
  int copyAckOf = -1;
  // The first acknowledgement of block `holdAckOf` is held back until the host
  // sends the block again, and reaches the host just after that retry.
  int holdAckOf = -1;
  // A copy of the `copyReadOf`-th read reply (1-based) reaches the host just
  // after the host's `copyReadOnto`-th Read Memory, before its own answer.
  int copyReadOf = -1;
  int copyReadOnto = -1;
  // A status reply 0, answering nothing, reaches the host just after its
  // `staleStatusOnto`-th Read Memory.
  int staleStatusOnto = -1;
  // A status 0, answering nothing, reaches the host just after its
  // `staleZeroOntoErase`-th Erase Range (1-based), before the device sees it
  // (a copy of an earlier 0 that comes late).
  int staleZeroOntoErase = -1;
  // A status 0, answering nothing, follows the device's first answer to the
  // `staleZeroAfterErase`-th Erase Range, `staleZeroAfterMs` real ms later
  // (so that it answers the host's next wait, not the one the answer ended).
  int staleZeroAfterErase = -1;
  int staleZeroAfterMs = 0;
  // From the host's `strayStreamOnRead`-th Read Memory on, a status 0 reaches
  // the host every `strayEveryMs` real milliseconds until the host sends
  // another request (or the device goes away).
  int strayStreamOnRead = -1;
  int strayEveryMs = 5;
};

class ScriptedDevice : public sim::Endpoint, private sim::HostInput {
 public:
  ScriptedDevice(std::unique_ptr<sim::VirtualTlb7> device, ReplyScript script);
  ~ScriptedDevice() override;

  void AttachHostInput(sim::HostInput* input) override;
  void Receive(const uint8_t* data, size_t size) override;

  // How many times the script acted: copies and held replies let go, stale statuses.
  int Acted() const;

 private:
  // The device's replies, on the device's worker thread.
  void Deliver(std::vector<uint8_t> message) override;
  void ToHost(std::vector<uint8_t> message);
  void StartStrayStream();
  void StopStrayStream();

  struct Request {
    sim::MessageKind kind;
    int block;  // Write Block: its index in MAIN, else -1
  };

  const ReplyScript m_script;
  std::unique_ptr<sim::VirtualTlb7> m_device;
  // Under m_lock: the driver thread (requests) and the device's worker (replies).
  mutable std::mutex m_lock;
  sim::HostInput* m_host = nullptr;
  std::deque<Request> m_unanswered;  // requests passed on, oldest first: the device answers in order
  std::vector<int> m_sends;          // per block: how often the host sent it
  std::vector<uint8_t> m_ackCopy;    // the copy waiting for the next block's request
  std::vector<uint8_t> m_heldAck;    // the held acknowledgement waiting for the retry
  std::vector<std::vector<uint8_t>> m_readReplies;
  int m_reads = 0;
  int m_erases = 0;
  sim::MessageKind m_lastRequest = sim::MessageKind::kIdentityRequest;
  bool m_staleAfterEraseSent = false;
  int m_acted = 0;
  // The stray stream: its thread, and the flag that stops it (under m_lock).
  std::thread m_strays;
  std::thread m_later;  // sends the stale 0 that follows an erase's answer
  bool m_straysStop = false;
  std::condition_variable m_straysChanged;
};
