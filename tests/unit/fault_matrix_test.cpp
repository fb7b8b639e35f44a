// The fault matrix: each fault that the device, the driver or the user can
// cause, in each phase of the update and of the version check, run end to end
// (real window on the headless framework, real ports, pump and worker, the
// virtual TLB-7). Each row writes down what the user is shown, the state of
// the controls afterwards and what the device's MAIN region then holds.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "sim/device_messages.h"
#include "sim/factory_flash.h"
#include "sim/fault_plan.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using sim::LogDirection;
using sim::MessageKind;

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainSize = 0x19A000;
constexpr uint32_t kBlockSize = 2048;
constexpr int kImageSize = 1679360;
constexpr uint32_t kEndReadAddress = kMainAddress + kMainSize - 17;  // the end read asks for MAIN's last 17 bytes (the erase's proof took 16)
constexpr char kHostInputPort[] = "MIDIIN2 (YAVO TLB-7)";

// Texts the user can be shown.
constexpr char kCompleted[] = "Version update completed.";
constexpr char kErasing[] = "Erasing Flash memory.";
constexpr char kCantOpenOut[] = "Can't open MIDI Out device.";
constexpr char kTimeout1[] = "Time out error(1)";
constexpr char kTimeout2[] = "Time out error(2)";
constexpr char kTimeout3[] = "Time out error(3)";
constexpr char kTimeout4[] = "Time out error(4)";
constexpr char kTimeout5[] = "Time out error(5)";
constexpr char kTimeout6[] = "Time out error(6)";
constexpr char kIllegal[] = "Illegal device connected.";
constexpr char kUpdateMode[] = "Please set the Version update mode.";
constexpr char kTransfer[] = "Transfer error occurred.";

// Each region of the version check rows carries its own tag, so a reply that
// answers the wrong read shows in the report.
const char* const kTags[3] = {"1.01", "1.02", "1.03"};
const uint32_t kTagAddresses[3] = {0x3FFE0, 0x219FE0, 0x3F3FE0};

std::string Report(const char* boot, const char* updater, const char* main) {
  return std::string("BOOT:\t\t") + boot + "         \nUPDATER: \t" + updater + "         \nMAIN:\t\t" + main +
         " -> 1.10 ";
}

// --- Phases ------------------------------------------------------------------

enum Phase : uint8_t {
  kIdentify,
  kBegin,
  kEraseTag,  // erase pass 0: the last sector, with the version tag
  kEraseAll,  // erase pass 1: the whole region
  kEraseProof,  // the read that proves the whole region erased
  kFirstBlock,
  kMiddleBlock,
  kLastBlock,
  kEndRead,  // the short read after the last block: every earlier request has been answered
  kFinish,
  kReadBoot,  // version check: the three region reads
  kReadUpdater,
  kReadMain,
};

struct PhaseInfo {
  const char* name;
  const char* target;  // fault target of its request (sim/device_faults.h)
  int nth;             // its number among the requests of that target
  int ordinal;         // its number among all requests, all replies, all long messages
  MessageKind request;
  MessageKind reply;
  DWORD waitMs;  // the host's wait for the reply
};

// Without faults every request is answered by one reply, so the n-th request,
// the n-th reply, the n-th long message sent and the n-th SysEx received
// share one number.
const PhaseInfo kPhases[] = {
    {"Identify", "identity", 1, 1, MessageKind::kIdentityRequest, MessageKind::kIdentityReply, 10000},
    {"Begin", "begin", 1, 2, MessageKind::kBeginUpdate, MessageKind::kStatusReply, 30000},
    {"EraseTag", "erase", 1, 3, MessageKind::kEraseRange, MessageKind::kStatusReply, 30000},
    {"EraseAll", "erase", 2, 4, MessageKind::kEraseRange, MessageKind::kStatusReply, 30000},
    {"EraseProof", "read", 1, 5, MessageKind::kReadMemory, MessageKind::kReadReply, 30000},
    {"FirstBlock", "ack", 1, 6, MessageKind::kWriteBlock, MessageKind::kWriteAck, 1000},
    {"MiddleBlock", "ack", 410, 415, MessageKind::kWriteBlock, MessageKind::kWriteAck, 1000},
    {"LastBlock", "ack", 820, 825, MessageKind::kWriteBlock, MessageKind::kWriteAck, 1000},
    {"EndRead", "read", 2, 826, MessageKind::kReadMemory, MessageKind::kReadReply, 30000},
    {"Finish", "finish", 1, 827, MessageKind::kFinishUpdate, MessageKind::kStatusReply, 30000},
    {"ReadBoot", "read", 1, 2, MessageKind::kReadMemory, MessageKind::kReadReply, 30000},
    {"ReadUpdater", "read", 2, 3, MessageKind::kReadMemory, MessageKind::kReadReply, 30000},
    {"ReadMain", "read", 3, 4, MessageKind::kReadMemory, MessageKind::kReadReply, 30000},
};

bool IsRead(Phase phase) { return phase >= kReadBoot; }

// --- Faults -----------------------------------------------------------------

enum Fault : uint8_t {
  kSilence,         // this request is never answered, however often it is sent
  kBadStatus,       // this request is refused once with status 5
  kNotInUpdateMode, // Begin Update answered with 11
  kBusySix,         // every erase pass gets six busy statuses before its 0
  kBusySeven,       // ... seven
  kRefusedAlways,   // this block is refused every time it is sent
  kDropped,         // this reply is lost once
  kDuplicated,      // this reply comes twice
  kLate,            // this reply comes after the host's wait has run out
  kCorrupted,       // one byte of this reply has a bit flipped
  kTruncated,       // this reply comes one byte short of what the host reads
  kIdentityRequest, // the device asks for the host's identity after this reply
  kNotice,          // the device sends a notice after this reply
  kGarbage,         // foreign SysEx and short messages follow this reply
  kLongError,       // the driver hands this reply back as MIM_LONGERROR
  kUnplug,          // the device is unplugged by this request: every later send fails
  kDoneNeverComes,  // the driver never marks this request's buffer done
  kByte5,           // the read reply's byte 5 is not 04
  kClosed,          // the user closes the window while the host waits for this reply
  kClosedInSend,    // ... while the host's send of this request waits for a done flag that never comes
};

const char* const kFaultNames[] = {"Silence",   "BadStatus", "NotInUpdateMode", "BusySix",        "BusySeven",
                                   "Refused",   "Dropped",   "Duplicated",      "Late",           "Corrupted",
                                   "Truncated", "IdentityRequest", "Notice",    "Garbage",        "LongError",
                                   "Unplug",    "DoneNeverComes",  "Byte5",     "Closed",         "ClosedInSend"};

// Where the corrupted bit lands: the Identity Reply's model, a status reply's
// status, an acknowledgement's command, a read reply's first data byte.
int CorruptedOffset(Phase phase) {
  switch (kPhases[phase].reply) {
    case MessageKind::kIdentityReply: return 6;
    case MessageKind::kWriteAck: return 4;
    case MessageKind::kReadReply: return 12;
    default: return 5;
  }
}

// How long after the host's wait ran out a late reply comes. Identification:
// in the 500 ms pause after the time-out; a block: within the next wait. Long
// waits: well after the host has given up, also in real time at the row's
// clock (half a second), so that a worker that wakes late on a busy machine
// cannot find the reply already there and take it.
DWORD LateBy(DWORD waitMs, double clockFactor) {
  if (waitMs == 10000) return 250;
  if (waitMs == 1000) return 500;
  return std::max<DWORD>(5000, static_cast<DWORD>(500 * clockFactor));
}

// The device's fault text for a row.
std::string DeviceFaults(Phase phase, Fault fault, double clockFactor) {
  const PhaseInfo& p = kPhases[phase];
  std::string request = std::string(p.target) + ":" + std::to_string(p.nth);
  // A slow run can time a block out; the update is then in doubt, skips the
  // end read and its first read is the read-back's. Faults that the end read
  // survives are aimed at its address, so that they never hit the read-back.
  if (phase == kEndRead && fault != kUnplug && fault != kClosed) {
    char address[16];
    std::snprintf(address, sizeof address, "%X", kEndReadAddress);
    request = std::string(p.target) + ":@" + address;
  }
  switch (fault) {
    case kSilence: return phase == kIdentify ? "silent" : "drop-" + request + "x*";
    case kBadStatus: return "status-" + request;
    case kNotInUpdateMode: return "begin-status:11";
    case kBusySix: return "erase-busy:6";
    case kBusySeven: return "erase-busy:7";
    case kRefusedAlways: return "status-" + request + "x*";
    case kDropped:
    case kTruncated: return "drop-" + request;
    case kDuplicated: return "dup-" + request;
    case kLate: return "late-" + request + "=" + std::to_string(p.waitMs + LateBy(p.waitMs, clockFactor));
    case kCorrupted: return "corrupt-" + request + "=" + std::to_string(CorruptedOffset(phase));
    case kIdentityRequest: return "identity-" + request;
    case kNotice: return "notice-" + request + "=" + std::to_string(phase % 3 == 0 ? 1 : phase % 3 == 1 ? 4 : 5);
    case kGarbage: return "garbage-" + request;
    case kUnplug: return "unplug-" + request;
    case kByte5: return "bad-byte5-" + request;
    case kClosed: return phase == kIdentify ? "silent" : "drop-" + request;
    case kLongError:
    case kDoneNeverComes:
    case kClosedInSend: return "";
  }
  return "";
}

// From the blocks on, a loaded machine may send a block again, which shifts
// every count after it: there the driver's faults are aimed at the request
// itself (ArmAtRequest) rather than at its number.
bool AimedByContent(Phase phase) { return phase >= kMiddleBlock && !IsRead(phase); }

// The driver effect that a fault stands for, if any.
bool DriverEffect(Fault fault, sim::Effect* effect) {
  if (fault == kLongError) {
    *effect = sim::Effect::kCorruptInput;
    return true;
  }
  if (fault == kDoneNeverComes || fault == kClosedInSend) {
    *effect = sim::Effect::kDoneNeverComes;
    return true;
  }
  return false;
}

// The driver's part of the port-set text.
std::string DriverFaults(Phase phase, Fault fault) {
  sim::Effect effect;
  if (AimedByContent(phase) || !DriverEffect(fault, &effect)) return "";
  return std::string("fail=") + sim::EffectName(effect) + ":" + std::to_string(kPhases[phase].ordinal);
}

// The driver's fault for the row's request, armed by what the host sends:
// the request stalls, or the next reply comes back as MIM_LONGERROR. A run
// in doubt reads MAIN back in place of the end read and never sends that.
void ArmAtRequest(Phase phase, Fault fault) {
  sim::Effect effect;
  if (!AimedByContent(phase) || !DriverEffect(fault, &effect)) return;
  const uint32_t blockAddress = kMainAddress + static_cast<uint32_t>(kPhases[phase].nth - 1) * kBlockSize;
  const uint32_t lastBlockAddress = kMainAddress + static_cast<uint32_t>(kPhases[kLastBlock].nth - 1) * kBlockSize;
  // A window closed in the end read's send: whichever read comes first after
  // the last block, so that a run in doubt is closed in its read-back.
  const bool anyReadAfterBlocks = fault == kClosedInSend;
  // Called under the fault plan's lock, one message at a time.
  compat::VirtualMidi().Faults().ArmOnSent(
      effect, [=, lastBlockSent = false](const uint8_t* data, size_t length) mutable {
        const sim::HostMessage message = sim::ParseHostMessage(data, length, 0x69);
        if (message.kind == MessageKind::kWriteBlock && message.address == lastBlockAddress) lastBlockSent = true;
        switch (kPhases[phase].request) {
          case MessageKind::kWriteBlock:
            return message.kind == MessageKind::kWriteBlock && message.address == blockAddress;
          case MessageKind::kReadMemory:
            return message.kind == MessageKind::kReadMemory &&
                   (anyReadAfterBlocks ? lastBlockSent : message.address == kEndReadAddress);
          default: return message.kind == kPhases[phase].request;
        }
      });
}

// The reply as the device sends it (model 69), cut just before the last
// position that the host reads, and closed with F7.
std::vector<uint8_t> TruncatedReply(Phase phase) {
  std::vector<uint8_t> reply;
  size_t lastRead = 5;  // a status reply's status
  switch (kPhases[phase].reply) {
    case MessageKind::kIdentityReply:
      reply = sim::IdentityReplyMessage(0x69);
      lastRead = 6;  // the model
      break;
    case MessageKind::kWriteAck:
      reply = sim::WriteAckMessage(0x69);
      lastRead = 4;  // the command
      break;
    case MessageKind::kReadReply: {
      const char* tag = kTags[kPhases[phase].nth - 1];
      reply = sim::ReadReplyMessage(0x69, reinterpret_cast<const uint8_t*>(tag), 4);
      lastRead = reply.size() - 2;  // the last checksum septet
      break;
    }
    default: reply = sim::StatusReplyMessage(0x69, 0); break;
  }
  reply.resize(lastRead);
  reply.push_back(0xF7);
  return reply;
}

// --- Outcomes ---------------------------------------------------------------

enum class Ending : uint8_t {
  kCompleted,  // "Version update completed." in the status line, no box
  kFailed,     // one error box; the display as the failing phase leaves it
  kReport,     // version check: the "Version Information" box
  kClosed,     // window closed: no box, every framework thread ended
};

// What MAIN holds afterwards (version check rows: the whole flash is unchanged).
enum class Flash : uint8_t {
  kUnchanged,    // as before the run
  kTagErased,    // its last 4096 bytes erased, the rest as before
  kErased,       // every byte 0xFF
  kUpToBlock,    // image 143 up to and including the row's block, the rest erased
  kBeforeBlock,  // image 143 up to the row's block, the rest erased
  kImage,        // image 143 whole
};

struct Row {
  Phase phase;
  Fault fault;
  Ending ending;
  std::string text;  // the box's text; empty when none
  Flash flash;
  // Other texts the product may show for the same row: where replies of
  // several reads race the worker, a signal either merges with its
  // predecessor's or answers the next wait.
  std::vector<std::string> otherTexts = {};
};

std::string RowName(const Row& row) { return std::string(kPhases[row.phase].name) + "_" + kFaultNames[row.fault]; }
std::string ParamName(const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); }
void PrintTo(const Row& row, std::ostream* out) { *out << RowName(row); }

Row Completes(Phase phase, Fault fault) { return {phase, fault, Ending::kCompleted, "", Flash::kImage}; }
Row Fails(Phase phase, Fault fault, const char* text, Flash flash) {
  return {phase, fault, Ending::kFailed, text, flash};
}
Row Closes(Phase phase, Flash flash) { return {phase, kClosed, Ending::kClosed, "", flash}; }
Row ClosesInSend(Phase phase, Flash flash) { return {phase, kClosedInSend, Ending::kClosed, "", flash}; }
Row Reports(Phase phase, Fault fault, std::string report, std::vector<std::string> others = {}) {
  return {phase, fault, Ending::kReport, std::move(report), Flash::kUnchanged, std::move(others)};
}
Row CheckFails(Phase phase, Fault fault, const char* text) {
  return {phase, fault, Ending::kFailed, text, Flash::kUnchanged};
}

const std::string kPlainReport = Report(kTags[0], kTags[1], kTags[2]);

// Every fault applies to every phase except where a comment says otherwise.
// A reply that comes late or twice answers the next wait; since the device
// works through its requests in order, the flash still ends up right.
const std::vector<Row> kUpdateRows = {
    // Identification: up to three Identity Requests, 10 s each.
    Fails(kIdentify, kSilence, kTimeout1, Flash::kUnchanged),
    Fails(kIdentify, kBadStatus, kIllegal, Flash::kUnchanged),
    Completes(kIdentify, kDropped),  // the second Identity Request is answered
    Completes(kIdentify, kDuplicated),
    Completes(kIdentify, kLate),       // comes in the pause and answers the second request
    Fails(kIdentify, kCorrupted, kIllegal, Flash::kUnchanged),  // model 68
    Completes(kIdentify, kTruncated),  // too short: dropped, the second request is answered
    Completes(kIdentify, kIdentityRequest),
    Completes(kIdentify, kNotice),
    Completes(kIdentify, kGarbage),
    Completes(kIdentify, kLongError),
    Fails(kIdentify, kUnplug, kCantOpenOut, Flash::kUnchanged),  // the second request cannot be sent
    Fails(kIdentify, kDoneNeverComes, kCantOpenOut, Flash::kUnchanged),
    Closes(kIdentify, Flash::kUnchanged),
    ClosesInSend(kIdentify, Flash::kUnchanged),

    // Begin Update: one request, 30 s.
    Fails(kBegin, kSilence, kTimeout2, Flash::kUnchanged),
    Fails(kBegin, kBadStatus, kTransfer, Flash::kUnchanged),
    Fails(kBegin, kNotInUpdateMode, kUpdateMode, Flash::kUnchanged),  // 11 means something only here
    Fails(kBegin, kDropped, kTimeout2, Flash::kUnchanged),
    Completes(kBegin, kDuplicated),
    Fails(kBegin, kLate, kTimeout2, Flash::kUnchanged),
    Fails(kBegin, kCorrupted, kTransfer, Flash::kUnchanged),  // status 1
    Fails(kBegin, kTruncated, kTimeout2, Flash::kUnchanged),
    Completes(kBegin, kIdentityRequest),
    Completes(kBegin, kNotice),
    Completes(kBegin, kGarbage),
    Fails(kBegin, kLongError, kTimeout2, Flash::kUnchanged),
    Fails(kBegin, kUnplug, kTimeout2, Flash::kUnchanged),
    Fails(kBegin, kDoneNeverComes, kTimeout2, Flash::kUnchanged),  // never reaches the device
    Closes(kBegin, Flash::kUnchanged),
    ClosesInSend(kBegin, Flash::kUnchanged),

    // Erase pass 0, the tag sector. Busy statuses apply to both passes, so they
    // are listed here only; a refusal is not final for a pass, which then waits
    // for a status that never comes.
    Fails(kEraseTag, kSilence, kTimeout3, Flash::kTagErased),
    Fails(kEraseTag, kBadStatus, kTimeout3, Flash::kUnchanged),
    Completes(kEraseTag, kBusySix),
    Fails(kEraseTag, kBusySeven, kTransfer, Flash::kTagErased),
    Fails(kEraseTag, kDropped, kTimeout3, Flash::kTagErased),
    Completes(kEraseTag, kDuplicated),
    Fails(kEraseTag, kLate, kTimeout3, Flash::kTagErased),
    Fails(kEraseTag, kCorrupted, kTimeout3, Flash::kTagErased),  // status 1: waited through
    Fails(kEraseTag, kTruncated, kTimeout3, Flash::kTagErased),
    Completes(kEraseTag, kIdentityRequest),
    Completes(kEraseTag, kNotice),
    Completes(kEraseTag, kGarbage),
    Fails(kEraseTag, kLongError, kTimeout3, Flash::kTagErased),
    Fails(kEraseTag, kUnplug, kTimeout3, Flash::kUnchanged),
    Fails(kEraseTag, kDoneNeverComes, kTimeout3, Flash::kUnchanged),
    Closes(kEraseTag, Flash::kTagErased),
    ClosesInSend(kEraseTag, Flash::kUnchanged),

    // Erase pass 1, the whole region.
    Fails(kEraseAll, kSilence, kTimeout3, Flash::kErased),
    Fails(kEraseAll, kBadStatus, kTimeout3, Flash::kTagErased),
    Fails(kEraseAll, kDropped, kTimeout3, Flash::kErased),
    Completes(kEraseAll, kDuplicated),
    Fails(kEraseAll, kLate, kTimeout3, Flash::kErased),
    Fails(kEraseAll, kCorrupted, kTimeout3, Flash::kErased),
    Fails(kEraseAll, kTruncated, kTimeout3, Flash::kErased),
    Completes(kEraseAll, kIdentityRequest),
    Completes(kEraseAll, kNotice),
    Completes(kEraseAll, kGarbage),
    Fails(kEraseAll, kLongError, kTimeout3, Flash::kErased),
    Fails(kEraseAll, kUnplug, kTimeout3, Flash::kTagErased),
    Fails(kEraseAll, kDoneNeverComes, kTimeout3, Flash::kTagErased),
    Closes(kEraseAll, Flash::kErased),
    ClosesInSend(kEraseAll, Flash::kTagErased),

    // The proof read after the whole-region erase. Left unanswered it ends the
    // update as an erase left unanswered would; a refusal of it is passed over
    // (an erase still in progress reports busy statuses) and so waits for the
    // answer; an answer that is not certainly its own, or not all 0xFF, gets
    // the region erased and read again. Nothing is written before it succeeds.
    Fails(kEraseProof, kSilence, kTimeout3, Flash::kErased),
    Fails(kEraseProof, kBadStatus, kTimeout3, Flash::kErased),
    Fails(kEraseProof, kDropped, kTimeout3, Flash::kErased),
    Completes(kEraseProof, kDuplicated),
    Fails(kEraseProof, kLate, kTimeout3, Flash::kErased),
    Completes(kEraseProof, kCorrupted),  // the checksum fails: erased and read again
    Fails(kEraseProof, kTruncated, kTimeout3, Flash::kErased),
    Completes(kEraseProof, kIdentityRequest),
    Completes(kEraseProof, kNotice),
    Completes(kEraseProof, kGarbage),
    Fails(kEraseProof, kLongError, kTimeout3, Flash::kErased),
    Fails(kEraseProof, kUnplug, kTimeout3, Flash::kErased),
    Fails(kEraseProof, kDoneNeverComes, kTimeout3, Flash::kErased),
    Completes(kEraseProof, kByte5),
    Closes(kEraseProof, Flash::kErased),
    ClosesInSend(kEraseProof, Flash::kErased),

    // Write Blocks: 1 s per attempt, up to 32 attempts. The device stores a
    // block before it answers, so a lost answer leaves the block written.
    Fails(kFirstBlock, kSilence, kTimeout4, Flash::kUpToBlock),
    Completes(kFirstBlock, kBadStatus),
    Fails(kFirstBlock, kRefusedAlways, kTransfer, Flash::kBeforeBlock),
    Completes(kFirstBlock, kDropped),
    Completes(kFirstBlock, kDuplicated),
    Completes(kFirstBlock, kLate),
    Completes(kFirstBlock, kCorrupted),  // command 03: ignored, the block is sent again
    Completes(kFirstBlock, kTruncated),
    Completes(kFirstBlock, kIdentityRequest),
    Completes(kFirstBlock, kNotice),
    Completes(kFirstBlock, kGarbage),
    Completes(kFirstBlock, kLongError),
    Fails(kFirstBlock, kUnplug, kTimeout4, Flash::kBeforeBlock),
    Completes(kFirstBlock, kDoneNeverComes),  // the send gives up, the block is sent again
    Closes(kFirstBlock, Flash::kUpToBlock),
    ClosesInSend(kFirstBlock, Flash::kBeforeBlock),

    Fails(kMiddleBlock, kSilence, kTimeout4, Flash::kUpToBlock),
    Completes(kMiddleBlock, kBadStatus),
    Fails(kMiddleBlock, kRefusedAlways, kTransfer, Flash::kBeforeBlock),
    Completes(kMiddleBlock, kDropped),
    Completes(kMiddleBlock, kDuplicated),
    Completes(kMiddleBlock, kLate),
    Completes(kMiddleBlock, kCorrupted),
    Completes(kMiddleBlock, kTruncated),
    Completes(kMiddleBlock, kIdentityRequest),
    Completes(kMiddleBlock, kNotice),
    Completes(kMiddleBlock, kGarbage),
    Completes(kMiddleBlock, kLongError),
    Fails(kMiddleBlock, kUnplug, kTimeout4, Flash::kBeforeBlock),
    Completes(kMiddleBlock, kDoneNeverComes),
    Closes(kMiddleBlock, Flash::kUpToBlock),
    ClosesInSend(kMiddleBlock, Flash::kBeforeBlock),

    // The image is whole once the last block is stored, whatever the host hears.
    Fails(kLastBlock, kSilence, kTimeout4, Flash::kImage),
    Completes(kLastBlock, kBadStatus),
    Fails(kLastBlock, kRefusedAlways, kTransfer, Flash::kBeforeBlock),
    Completes(kLastBlock, kDropped),
    Completes(kLastBlock, kDuplicated),  // the copy puts the writes in doubt: MAIN is read back
    Completes(kLastBlock, kLate),
    Completes(kLastBlock, kCorrupted),
    Completes(kLastBlock, kTruncated),
    Completes(kLastBlock, kIdentityRequest),
    Completes(kLastBlock, kNotice),
    Completes(kLastBlock, kGarbage),
    Completes(kLastBlock, kLongError),
    Fails(kLastBlock, kUnplug, kTimeout4, Flash::kBeforeBlock),
    Completes(kLastBlock, kDoneNeverComes),
    Closes(kLastBlock, Flash::kImage),
    ClosesInSend(kLastBlock, Flash::kBeforeBlock),

    // The short read after the last block. Whatever keeps it from being
    // answered alone and in time, the whole of MAIN is read back and found
    // right, so the update completes; only a device that stops answering
    // reads ends it.
    Completes(kEndRead, kSilence),
    Completes(kEndRead, kBadStatus),
    Completes(kEndRead, kDropped),
    Completes(kEndRead, kDuplicated),
    Completes(kEndRead, kLate),
    Completes(kEndRead, kCorrupted),  // the checksum fails
    Completes(kEndRead, kTruncated),
    Completes(kEndRead, kIdentityRequest),
    Completes(kEndRead, kNotice),
    Completes(kEndRead, kGarbage),
    Completes(kEndRead, kLongError),
    Fails(kEndRead, kUnplug, kTimeout6, Flash::kImage),
    Completes(kEndRead, kDoneNeverComes),
    Completes(kEndRead, kByte5),
    Closes(kEndRead, Flash::kImage),
    ClosesInSend(kEndRead, Flash::kImage),

    // Finish Update: its own status 0 completes; a refusal is a failure.
    Fails(kFinish, kSilence, kTimeout5, Flash::kImage),
    Fails(kFinish, kBadStatus, kTransfer, Flash::kImage),
    Fails(kFinish, kDropped, kTimeout5, Flash::kImage),
    Completes(kFinish, kDuplicated),
    Fails(kFinish, kLate, kTimeout5, Flash::kImage),
    Fails(kFinish, kCorrupted, kTransfer, Flash::kImage),  // status 1
    Fails(kFinish, kTruncated, kTimeout5, Flash::kImage),
    Completes(kFinish, kIdentityRequest),
    Completes(kFinish, kNotice),
    Completes(kFinish, kGarbage),
    Fails(kFinish, kLongError, kTimeout5, Flash::kImage),
    Fails(kFinish, kUnplug, kTimeout5, Flash::kImage),
    Fails(kFinish, kDoneNeverComes, kTimeout5, Flash::kImage),
    Closes(kFinish, Flash::kImage),
    ClosesInSend(kFinish, Flash::kImage),
};

// The version check reads the three tags; the flash is never changed. Each
// region's read asks for a length of its own, and only a reply carrying that
// count is shown: a copy of an earlier answer is passed over, and a read reply
// whose byte 5 is not 04 is a failed read.
const std::vector<Row> kCheckRows = {
    CheckFails(kReadBoot, kSilence, kTimeout6),
    CheckFails(kReadBoot, kBadStatus, kIllegal),
    CheckFails(kReadBoot, kDropped, kTimeout6),
    // The copy's signal merges with a neighbour's or answers a later read.
    Reports(kReadBoot, kDuplicated, kPlainReport),
    CheckFails(kReadBoot, kLate, kTimeout6),
    CheckFails(kReadBoot, kCorrupted, kIllegal),  // the checksum fails
    CheckFails(kReadBoot, kTruncated, kTimeout6),
    Reports(kReadBoot, kIdentityRequest, kPlainReport),
    Reports(kReadBoot, kNotice, kPlainReport),
    Reports(kReadBoot, kGarbage, kPlainReport),
    CheckFails(kReadBoot, kLongError, kTimeout6),
    CheckFails(kReadBoot, kUnplug, kTimeout6),
    CheckFails(kReadBoot, kDoneNeverComes, kTimeout6),
    CheckFails(kReadBoot, kByte5, kIllegal),
    Closes(kReadBoot, Flash::kUnchanged),
    ClosesInSend(kReadBoot, Flash::kUnchanged),

    CheckFails(kReadUpdater, kSilence, kTimeout6),
    CheckFails(kReadUpdater, kBadStatus, kIllegal),
    CheckFails(kReadUpdater, kDropped, kTimeout6),
    Reports(kReadUpdater, kDuplicated, kPlainReport),
    CheckFails(kReadUpdater, kLate, kTimeout6),
    CheckFails(kReadUpdater, kCorrupted, kIllegal),
    CheckFails(kReadUpdater, kTruncated, kTimeout6),
    Reports(kReadUpdater, kIdentityRequest, kPlainReport),
    Reports(kReadUpdater, kNotice, kPlainReport),
    Reports(kReadUpdater, kGarbage, kPlainReport),
    CheckFails(kReadUpdater, kLongError, kTimeout6),
    CheckFails(kReadUpdater, kUnplug, kTimeout6),
    CheckFails(kReadUpdater, kDoneNeverComes, kTimeout6),
    CheckFails(kReadUpdater, kByte5, kIllegal),
    Closes(kReadUpdater, Flash::kUnchanged),
    ClosesInSend(kReadUpdater, Flash::kUnchanged),

    CheckFails(kReadMain, kSilence, kTimeout6),
    CheckFails(kReadMain, kBadStatus, kIllegal),
    CheckFails(kReadMain, kDropped, kTimeout6),
    Reports(kReadMain, kDuplicated, kPlainReport),
    CheckFails(kReadMain, kLate, kTimeout6),
    CheckFails(kReadMain, kCorrupted, kIllegal),
    CheckFails(kReadMain, kTruncated, kTimeout6),
    Reports(kReadMain, kIdentityRequest, kPlainReport),
    Reports(kReadMain, kNotice, kPlainReport),
    Reports(kReadMain, kGarbage, kPlainReport),
    CheckFails(kReadMain, kLongError, kTimeout6),
    CheckFails(kReadMain, kUnplug, kTimeout6),
    CheckFails(kReadMain, kDoneNeverComes, kTimeout6),
    CheckFails(kReadMain, kByte5, kIllegal),
    Closes(kReadMain, Flash::kUnchanged),
    ClosesInSend(kReadMain, Flash::kUnchanged),
};

// --- Running a row ------------------------------------------------------------

// A reply that misses its wait answers the next one, and the host then runs one
// request ahead for the rest of the run. So the 1 s block wait must never run
// out while the device is merely slow: rows that write blocks run the clock at
// x20 (50 ms of real time per wait), others at x200. The sanitizers slow every
// thread down, and the clock with them.
#if defined(__SANITIZE_THREAD__)
constexpr double kSpeed = 0.4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSpeed = 0.5;
#else
constexpr double kSpeed = 1;
#endif

// Busy statuses come 250 ms apart and the host pauses 100 ms after each: at
// x200 a busy machine would merge their signals, so those rows run at x20 too.
double ClockFactor(const Row& row) {
  bool writes = row.ending == Ending::kCompleted || (!IsRead(row.phase) && row.phase >= kFirstBlock);
  bool busy = row.fault == kBusySix || row.fault == kBusySeven;
  return (writes || busy ? 20 : 200) * kSpeed;
}

// Waits, in real time, until the device's log holds `count` entries of a kind.
bool WaitForLog(const sim::VirtualTlb7& device, LogDirection direction, MessageKind kind, size_t count, int realMs,
                const std::atomic<bool>* stop = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (stop == nullptr || !stop->load()) {
    if (device.Log().Count(direction, kind) >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Hands bytes to the host's input port, as if the device had sent them.
void DeliverToHost(const std::vector<uint8_t>& bytes) {
  sim::VirtualBus& bus = compat::VirtualMidi().Bus();
  for (size_t i = 0; i < bus.InputCount(); ++i) {
    std::string name;
    if (bus.InputName(i, &name) && name == kHostInputPort) bus.Input(i)->Deliver(bytes);
  }
}

// Watches the device's log on a thread of its own; when the device drops the
// phase's reply, delivers the truncated reply instead.
class TruncatedReplyInjector {
 public:
  ~TruncatedReplyInjector() { Stop(); }
  void Start(const sim::VirtualTlb7& device, Phase phase) {
    m_thread = std::thread([this, &device, phase] {
      if (WaitForLog(device, LogDirection::kDropped, kPhases[phase].reply, 1, 120000, &m_stop)) {
        DeliverToHost(TruncatedReply(phase));
      }
    });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};  // the test's thread sets it, the watcher reads it
  std::thread m_thread;
};

void SetUpTags(sim::VirtualTlb7& device) {
  for (int region = 0; region < 3; ++region) {
    ASSERT_TRUE(device.LoadRegion(kTagAddresses[region], std::vector<uint8_t>(kTags[region], kTags[region] + 4)));
  }
}

std::vector<uint8_t> ImagePrefix(uint32_t blocks) {
  ImageView image = FindImage(143);
  std::vector<uint8_t> expected(kMainSize, 0xFF);
  uint32_t bytes = std::min(blocks * kBlockSize, kMainSize);
  std::memcpy(expected.data(), image.data, bytes);
  return expected;
}

std::vector<uint8_t> ExpectedMain(const Row& row, const std::vector<uint8_t>& before) {
  uint32_t block = static_cast<uint32_t>(kPhases[row.phase].nth);
  switch (row.flash) {
    case Flash::kUnchanged: return before;
    case Flash::kTagErased: {
      std::vector<uint8_t> expected = before;
      std::fill(expected.end() - 4096, expected.end(), 0xFF);
      return expected;
    }
    case Flash::kErased: return std::vector<uint8_t>(kMainSize, 0xFF);
    case Flash::kUpToBlock: return ImagePrefix(block);
    case Flash::kBeforeBlock: return ImagePrefix(block - 1);
    case Flash::kImage: return ImagePrefix(kMainSize / kBlockSize);
  }
  return {};
}

// Where the first difference lies, for a readable failure.
std::string FirstDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  if (actual.size() != expected.size()) return "size " + std::to_string(actual.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "first difference at MAIN+0x%zX (block %zu): %02X, expected %02X", i,
                    i / kBlockSize + 1, actual[i], expected[i]);
      return text;
    }
  }
  return "equal";
}

std::string DataTransmit(int position) {
  return "Data transmit  " + std::to_string(position) + " / " + std::to_string(kImageSize) + " ";
}

// The display that a failure in the row's phase leaves. A run that timed a
// block out on a loaded machine reads MAIN back before it finishes.
void ExpectFailureDisplay(const UpdaterHarness& harness, Phase phase, bool readBack) {
  headless::ControlState bar = harness.Control(IDC_PROGRESS);
  if (phase == kFinish && readBack) {
    EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "2/2");
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "Verifying Flash memory.");
    EXPECT_EQ(bar.rangeUpper, kImageSize);
    EXPECT_EQ(bar.pos, kImageSize);
  } else if (phase <= kBegin || IsRead(phase)) {
    EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "");
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "");
    EXPECT_EQ(bar.pos, 0);
  } else if (phase <= kEraseProof) {
    EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "1/2");
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kErasing);
    EXPECT_EQ(bar.rangeUpper, 10);
    EXPECT_EQ(bar.pos, 1);
  } else if (phase == kEndRead) {
    // Only a device that no longer answers reads ends the read-back.
    EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "2/2");
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "Verifying Flash memory.");
    EXPECT_EQ(bar.rangeUpper, kImageSize);
    EXPECT_EQ(bar.pos, 0);
  } else {
    int position = phase == kFinish ? kImageSize : (kPhases[phase].nth - 1) * static_cast<int>(kBlockSize);
    int shown = phase == kFinish ? kImageSize - static_cast<int>(kBlockSize) : position;
    EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "2/2");
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), DataTransmit(shown));
    EXPECT_EQ(bar.rangeUpper, kImageSize);
    // The new range keeps the erase's position 10 until a block is acknowledged.
    EXPECT_EQ(bar.pos, position == 0 ? 10 : position);
  }
}

class FaultMatrix : public ::testing::TestWithParam<Row> {
 protected:
  // One line per row for scripts/reliability_figures.sh.
  void TearDown() override {
    const char* endings[] = {"completed", "failed", "report", "closed"};
    std::printf("fault matrix row %s: ending=%s result=%s\n", RowName(GetParam()).c_str(),
                endings[static_cast<int>(GetParam().ending)], HasFailure() ? "differs" : "as-written");
  }

  void RunRow() {
    const Row& row = GetParam();
    const PhaseInfo& phase = kPhases[row.phase];
    const bool check = IsRead(row.phase);
    HarnessOptions options;
    options.clockFactor = ClockFactor(row);
    options.deviceFaults = DeviceFaults(row.phase, row.fault, options.clockFactor);
    options.ports = DriverFaults(row.phase, row.fault);
    // FAULT_MATRIX_SPLITS=random: the driver hands every reply back cut at
    // random (seeded by the row), as some MIDI stacks do.
    const char* splits = std::getenv("FAULT_MATRIX_SPLITS");
    if (splits != nullptr && std::string(splits) == "random") {
      options.ports += (options.ports.empty() ? "" : ";") + std::string("pieces=random:") +
                       std::to_string(std::hash<std::string>()(RowName(row)) % 1000000);
    }
    if (check) options.setUpDevice = SetUpTags;
    SCOPED_TRACE("device faults \"" + options.deviceFaults + "\", ports \"" + options.ports + "\", clock x" +
                 std::to_string(options.clockFactor));
    UpdaterHarness harness(options);
    harness.Open();
    ArmAtRequest(row.phase, row.fault);
    sim::VirtualTlb7& device = *harness.Device();
    const std::vector<uint8_t> flashBefore = device.ReadFlash(0, 0x400000);
    const std::vector<uint8_t> mainBefore(flashBefore.begin() + kMainAddress,
                                          flashBefore.begin() + kMainAddress + kMainSize);

    // In place of the reply that the device drops, the host hears a cut one.
    TruncatedReplyInjector injector;
    if (row.fault == kTruncated) injector.Start(device, row.phase);

    const int button = check ? IDC_VERSION_CHECK : IDC_EXECUTE;
    if (row.ending == Ending::kClosed) {
      harness.Click(button);
      if (row.fault == kClosedInSend) {
        // The request's send is under way and will not finish by itself.
        sim::FaultPlan& driver = compat::VirtualMidi().Faults();
        ASSERT_TRUE(harness.WaitFor([&] { return driver.Applied(sim::Effect::kDoneNeverComes) >= 1; }, 60000));
      } else {
        // The phase's reply never comes: the host waits in that phase.
        ASSERT_TRUE(
            WaitForLog(device, LogDirection::kReceived, phase.request, static_cast<size_t>(phase.nth), 60000));
        if (phase.request == MessageKind::kWriteBlock) {
          // A retry on a loaded machine also counts as a received write: wait for the block itself.
          const uint32_t offset = static_cast<uint32_t>(phase.nth - 1) * kBlockSize;
          const std::vector<uint8_t> image = ImagePrefix(static_cast<uint32_t>(phase.nth));
          const std::vector<uint8_t> block(image.begin() + offset, image.begin() + offset + kBlockSize);
          ASSERT_TRUE(harness.WaitFor([&] { return device.ReadFlash(kMainAddress + offset, kBlockSize) == block; }));
        }
      }
      harness.Close();
      EXPECT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }));
    } else {
      // Sees the worker's start, so a fast failure cannot slip past it.
      ASSERT_TRUE(harness.RunProcedure(button, 120000)) << "the procedure did not end";
    }
    injector.Stop();
    ASSERT_TRUE(device.WaitIdle(20000));
    sim::Effect effect;
    if (DriverEffect(row.fault, &effect)) {
      const bool requestSent = compat::VirtualMidi().Faults().WaitingOnSent() == 0;
      if (AimedByContent(row.phase)) {
        EXPECT_TRUE(requestSent || row.phase == kEndRead) << "the request was never sent";
      }
      if (requestSent) {
        EXPECT_EQ(compat::VirtualMidi().Faults().Applied(effect), 1u) << "the driver's fault did not meet its request";
      }
    }

    // What the user was shown.
    auto boxes = harness.Boxes();
    if (row.ending == Ending::kCompleted || row.ending == Ending::kClosed) {
      EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      std::vector<std::string> allowed = row.otherTexts;
      allowed.push_back(row.text);
      EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), boxes[0].text) != allowed.end())
          << "shown: " << boxes[0].text << "\nexpected: " << row.text;
      EXPECT_EQ(boxes[0].caption, row.ending == Ending::kReport ? "Version Information" : "Error");
    }

    // The controls afterwards.
    if (row.ending == Ending::kCompleted) {
      // The worker disables Execute just after it has given the controls back.
      harness.WaitFor([&] { return harness.Text(IDC_STATUS_LINE) != kCompleted || !harness.Enabled(IDC_EXECUTE); },
                      5000);
      EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
      EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "2/2");
      EXPECT_EQ(harness.Control(IDC_PROGRESS).pos, kImageSize);
      EXPECT_FALSE(harness.Enabled(IDC_EXECUTE));
      EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
      EXPECT_FALSE(harness.Enabled(IDC_VERSION_CHECK));
    } else if (row.ending != Ending::kClosed) {
      // The erase's proof and the end read are the reads of a run that has no doubt.
      const bool readBack = device.Log().Count(LogDirection::kReceived, MessageKind::kReadMemory) > 2;
      if (row.ending == Ending::kFailed) ExpectFailureDisplay(harness, row.phase, readBack);
      EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
      EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
      EXPECT_EQ(harness.Enabled(IDC_VERSION_CHECK), check);
      EXPECT_EQ(harness.Busy(), 0);
    }

    // The device's own request was answered, once (the answer may still be on its way).
    // A slow run that timed a block out skips the end read, and with it a request aimed at the end read.
    const MessageKind ownRequest = row.fault == kNotice ? MessageKind::kNotice : MessageKind::kIdentityRequest;
    const bool requestSkipped =
        row.phase == kEndRead && device.Log().Count(LogDirection::kSent, ownRequest) == 0 &&
        device.Log().Count(LogDirection::kReceived, MessageKind::kReadMemory) > 1;
    if ((row.fault == kIdentityRequest || row.fault == kNotice) && !requestSkipped) {
      MessageKind answer = row.fault == kNotice ? MessageKind::kHostStatus : MessageKind::kIdentityReply;
      EXPECT_TRUE(WaitForLog(device, LogDirection::kReceived, answer, 1, 5000));
      ASSERT_TRUE(device.WaitIdle(20000));
      EXPECT_EQ(device.Log().Count(LogDirection::kReceived, answer), 1u);
    }

    // What the flash holds.
    if (check) {
      EXPECT_TRUE(device.ReadFlash(0, 0x400000) == flashBefore) << "the version check changed the flash";
    } else {
      std::vector<uint8_t> main = device.ReadFlash(kMainAddress, kMainSize);
      std::vector<uint8_t> expected = ExpectedMain(row, mainBefore);
      EXPECT_TRUE(main == expected) << FirstDifference(main, expected);
    }
    if (HasFailure()) ADD_FAILURE() << "device log tail:\n" << LogTail(device);
  }

  static std::string LogTail(const sim::VirtualTlb7& device) {
    std::string text = device.Log().Text();
    size_t cut = text.size();
    for (int lines = 0; lines < 16 && cut != std::string::npos && cut > 0; ++lines) cut = text.rfind('\n', cut - 1);
    return cut == std::string::npos ? text : text.substr(cut + 1);
  }
};

TEST_P(FaultMatrix, EndsAsWrittenDown) { RunRow(); }

INSTANTIATE_TEST_SUITE_P(Update, FaultMatrix, ::testing::ValuesIn(kUpdateRows), ParamName);
INSTANTIATE_TEST_SUITE_P(VersionCheck, FaultMatrix, ::testing::ValuesIn(kCheckRows), ParamName);

}  // namespace
