// Faults the virtual TLB-7 shows on demand, as data: a few device-wide
// switches and a list of rules, each matched against the n-th request of a
// kind (or the n-th reply), so tests and the TLB7_VMIDI text can set them.
//
// Text form, items separated by commas (blanks ignored; empty = no faults):
//   silent                     never answer
//   model:HH                   the device is model HH (hex), e.g. model:6B
//   begin-status:S             Begin Update is answered with status S
//   erase-busy:K[=S]           every Erase Range gets K statuses S (default 7) before its 0
//   stuck:@HEX[xT][=V]         flash that does not erase as promised: an erase that covers the
//                              byte at HEX leaves it V (default 0) rather than FF, answered as
//                              usual; T times (default 1), x* every time
//   ACTION[-TARGET]:SEL[xT][=V]
// ACTION (default TARGET, meaning of V):
//   drop (reply)               the answer is not sent
//   delay (reply, ms=500)      the answer comes V modelled ms later
//   late (reply, ms=1500)      as delay; the default outlasts the host's 1 s block wait
//   dup (reply)                the answer is sent twice
//   corrupt (reply, offset=3)  byte V of the answer is XORed with 01 (offset 3: the model)
//   status (ack, status=5)     the request is refused with status V, nothing is done
//   unplug (ack)               nothing is done or answered; the device is unplugged
//   identity (ack)             an Identity Request follows the answer
//   foreign-identity (ack)     another maker's Identity Reply (model byte 10) follows the answer,
//                              as other gear on the same MIDI line sends it
//   notice (ack, command=1)    a device notice V (01, 04, 05) follows the answer
//   garbage (ack)              foreign SysEx and short messages follow the answer
//   bad-crc (read)             the read reply's checksum is wrong
//   bad-subcmd (read, 31)      the read reply's byte 6 is V instead of 30
//   bad-byte5 (read, 05)       the read reply's byte 5 is V instead of 04
// TARGET: reply (the n-th answer message of any kind), identity, begin, erase,
//   ack (the n-th Write Block: a block sent again keeps its number; numbering
//   starts again at each Begin Update), finish, read.
// SEL: N (1-based, decimal), * (every one), or @HEX (the request at that address, no 0x).
// xT: the rule fires T times (default 1 for N and @, no limit for *); x* = no limit.
// Numbers are decimal unless written 0x...; model and @ addresses are hex.
// Examples: drop-ack:17   status:5x3=9   late-read:2   notice:100=4   model:6B
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class FaultAction : uint8_t {
  kDrop,
  kDelay,
  kDuplicate,
  kCorrupt,
  kStatus,
  kUnplug,
  kIdentityRequest,
  kForeignIdentityReply,
  kNotice,
  kGarbage,
  kReadBadChecksum,
  kReadSubCommand,
  kReadByte5,
};

enum class FaultTarget : uint8_t { kReply, kIdentity, kBegin, kErase, kBlock, kFinish, kRead };
constexpr int kFaultTargetCount = 7;

struct FaultRule {
  FaultAction action = FaultAction::kDrop;
  FaultTarget target = FaultTarget::kReply;
  uint32_t nth = 0;  // 1-based; 0 (and not byAddress) = every one
  bool byAddress = false;
  uint32_t address = 0;
  uint32_t times = 1;  // 0 = no limit
  uint32_t value = 0;
};

// A byte that an erase does not set to FF (stuck:@HEX).
struct StuckByte {
  uint32_t address = 0;
  uint8_t value = 0;   // what the erase leaves
  uint32_t times = 1;  // erases that leave it so; 0 = every one
};

struct DeviceFaults {
  bool silent = false;
  int model = -1;  // -1: the device keeps its own model
  uint32_t eraseBusyCount = 0;
  uint8_t eraseBusyStatus = 0x07;
  std::vector<FaultRule> rules;
  std::vector<StuckByte> stuck;
};

// Parses the text form above. On failure returns false and leaves *faults as it was.
bool ParseDeviceFaults(const std::string& text, DeviceFaults* faults);

// What the rules ask of one request's answers, or of one reply.
struct FaultOutcome {
  bool drop = false;
  double delayMs = 0;
  bool duplicate = false;
  int corruptOffset = -1;
  int status = -1;  // >= 0: refuse with this status
  bool unplug = false;
  bool readBadChecksum = false;
  int readSubCommand = -1;
  int readByte5 = -1;
  int identityRequests = 0;
  int foreignIdentityReplies = 0;
  std::vector<uint8_t> notices;
  int garbage = 0;
};

// The rules with their counters. Not thread-safe: the device calls it from
// its worker, under its state lock.
class FaultSchedule {
 public:
  void Reset(const DeviceFaults& faults);
  const DeviceFaults& Faults() const { return m_faults; }

  // Once per answered request, in order of arrival. A Begin Update restarts
  // the block numbering before its own rules are matched.
  FaultOutcome ForRequest(FaultTarget target, uint32_t address);
  // Once per answer message (not for unsolicited ones), in order: the rules
  // that target the n-th reply.
  FaultOutcome ForReply();
  // After an erase of the sectors [first, end): the stuck bytes it leaves
  // other than FF, each as (address, value), counted as they fire.
  std::vector<StuckByte> StuckAfterErase(uint32_t first, uint32_t end);

 private:
  bool Matches(const FaultRule& rule, uint32_t ordinal, uint32_t address, size_t index) const;
  void Apply(const FaultRule& rule, size_t index, FaultOutcome* plan);

  DeviceFaults m_faults;
  std::vector<uint32_t> m_fired;  // per rule
  std::vector<uint32_t> m_stuckFired;  // per stuck byte
  uint32_t m_ordinal[kFaultTargetCount] = {};
  bool m_haveBlock = false;
  uint32_t m_lastBlockAddress = 0;
};

}  // namespace sim
