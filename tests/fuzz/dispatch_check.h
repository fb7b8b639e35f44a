// Shared by the dispatcher fuzzers: a sink that records what the dispatcher
// sends (behind the exchange's outgoing messages), the exchange state set to
// known values before each input, and the
// comparison of what happened with the reference outcome. A difference is
// printed and aborts, so libFuzzer keeps the input.
#pragma once

#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"
#include "protocol/sysex_sink.h"
#include "reference_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzing {

// Values that no message can set, so an untouched field shows.
constexpr int32_t kStatusBefore = 1000;
constexpr uint8_t kReportedModelBefore = 0xA5;

class RecordingSink : public SysExSink {
 public:
  int SendSysEx(const uint8_t* message, int32_t length) override {
    if (message == nullptr || length < 0) Fail("sink given a null message or a negative length");
    sent.emplace_back(message, message + length);
    return 0;
  }
  std::vector<reference::Bytes> sent;

  void Clear() { sent.clear(); }

  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "dispatch check failed: %s\n", what);
    std::abort();
  }
};

// One exchange state for the whole run: it owns an event and the read-back
// store, which are cheaper to reset than to create for every input.
inline ExchangeState& State() {
  static ExchangeState* state = new ExchangeState;
  return *state;
}

// The sink of the whole run and the outgoing messages over it; Prepare
// empties the sink.
inline RecordingSink& Sink() {
  static RecordingSink sink;
  return sink;
}
inline OutgoingMessages& Outgoing() {
  static OutgoingMessages outgoing(Sink());
  return outgoing;
}

// Sets the exchange state to the known values and returns the reference
// outcome that starts from them.
inline reference::Outcome Prepare(uint8_t modelId, int32_t readBackCount) {
  ExchangeState& state = State();
  state.m_replyStatus.store(kStatusBefore);
  state.m_reportedModel.store(kReportedModelBefore);
  state.m_replyEvent->ResetEvent();
  state.m_modelId.store(modelId);
  state.m_readBackCount.store(readBackCount);
  Sink().Clear();
  reference::Outcome start;
  start.status = kStatusBefore;
  start.reportedModel = kReportedModelBefore;
  start.readBackCount = readBackCount;
  return start;
}

inline reference::Settings CurrentSettings() {
  const uint8_t* reply = Outgoing().m_identityReplyTemplate;
  return {State().m_modelId.load(), kReadBackCapacity, reference::Bytes(reply, reply + kIdentityReplyLength)};
}

// Compares the exchange state, the signal, the sends and the appended data
// with `expected`; `start` is where m_readBack was appended from.
FUZZ_ORACLE inline void Check(const reference::Outcome& expected, int32_t start) {
  ExchangeState& state = State();
  const RecordingSink& sink = Sink();
  if (state.m_replyStatus.load() != expected.status) {
    std::fprintf(stderr, "status %d, expected %d\n", state.m_replyStatus.load(), expected.status);
    RecordingSink::Fail("status");
  }
  if (state.m_reportedModel.load() != expected.reportedModel) RecordingSink::Fail("reported model");
  const bool signalled = WaitForSingleObject(state.m_replyEvent->m_hObject, 0) == WAIT_OBJECT_0;
  if (signalled != expected.signalled) RecordingSink::Fail(signalled ? "signalled without cause" : "not signalled");
  if (sink.sent != expected.sent) {
    std::fprintf(stderr, "%zu messages sent, expected %zu\n", sink.sent.size(), expected.sent.size());
    RecordingSink::Fail("sent messages");
  }
  const int32_t count = state.m_readBackCount.load();
  if (count != expected.readBackCount) {
    std::fprintf(stderr, "m_readBackCount %d, expected %d\n", count, expected.readBackCount);
    RecordingSink::Fail("read-back count");
  }
  if (count < 0 || count > kReadBackCapacity) RecordingSink::Fail("count out of range");
  if (!expected.appended.empty() &&
      std::memcmp(state.m_readBack.get() + start, expected.appended.data(), expected.appended.size()) != 0) {
    RecordingSink::Fail("read-back data");
  }
}

}  // namespace fuzzing
