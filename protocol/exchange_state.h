// The exchange state: where a worker that waits for the device meets the
// receive pump that hears it. One procedure session owns one, so two sessions
// in one process share nothing of it.
//
// Threads: the pump writes the status, the model and the read-back data, then
// signals m_replyEvent; a worker reads them only after its wait on the event
// returns, so the signal orders every write before the matching read.
#pragma once

#include "framework/framework.h"
#include "protocol/accepted_models.h"
#include "protocol/read_lengths.h"
#include "protocol/reply_journal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Status that tells a waiting worker the window is closing.
constexpr int32_t kClosingStatus = 255;
// Status the dispatcher leaves for a read reply it did not accept.
constexpr int32_t kFailedReadStatus = 1;
// Bytes of read-back data an exchange can hold.
constexpr int32_t kReadBackCapacity = 5824512;

struct ExchangeState {
  // Creates m_replyEvent (auto-reset, unsignalled, unnamed) and the
  // read-back store (all 0).
  ExchangeState();
  ExchangeState(const ExchangeState&) = delete;
  ExchangeState& operator=(const ExchangeState&) = delete;

  // Stores a reply's status unless the window is closing, so the closing
  // status is never overwritten. Pump thread.
  void SetReplyStatus(int32_t status);
  // Closing: the flag and status 255 together, then the signal. UI thread,
  // once, when the session stops.
  void BeginClosing();
  bool IsClosing() const { return m_closing.load(); }
  // Wakes the waiting worker (or leaves the event signalled for the next
  // wait). Pump thread; the UI thread through BeginClosing.
  void SignalReply() { m_replyEvent->SetEvent(); }
  // One reply from the device: its status (unless closing), its journal
  // record, then the signal. Pump thread.
  void ReportReply(ReplyKind kind, int32_t status, int32_t readCount = -1, int32_t readOffset = 0);
  // A reply that leaves the status as it was: recorded with that status, then
  // the signal. Pump thread.
  void ReportReplyKeepingStatus(ReplyKind kind);

  // Outcome of the latest reply; 255 once closing. Written by the pump
  // (through SetReplyStatus) and the UI thread (BeginClosing), both under
  // m_statusLock; read lock-free by the worker after each wait.
  std::atomic<int32_t> m_replyStatus{0};
  // Signalled by the pump after each reply and by BeginClosing; reset by the
  // session when it starts a procedure (UI thread); waited on by the worker.
  std::unique_ptr<CEvent> m_replyEvent;
  // Model byte of the latest Identity Reply; 0 until one arrives. Written by
  // the pump, read by the worker once its identity exchange is answered.
  std::atomic<uint8_t> m_reportedModel{0};
  // Model accepted by the running procedure; starts as AcceptedModels[0].
  // Written by the worker after an identity exchange; read by the pump (model
  // filter, Host Ack) and the worker (senders).
  std::atomic<uint8_t> m_modelId{AcceptedModels[0]};
  // Data of accepted read replies, appended at m_readBackCount:
  // kReadBackCapacity bytes on the heap with the object. Written by the pump
  // before it signals; read by the worker after its wait.
  const std::unique_ptr<uint8_t[]> m_readBack;
  // Guards the bytes of m_readBack: the pump unpacks a reply into them while a
  // worker whose wait a leftover signal answered may be copying a tag out.
  std::mutex m_readBackLock;
  // Where the next read reply appends. Set to 0 by the worker before a read,
  // advanced by the pump.
  std::atomic<int32_t> m_readBackCount{0};
  // Every reply reported through ReportReply, in arrival order. Recorded by
  // the pump before each signal; read by the worker after its waits.
  ReplyJournal m_replies;
  // The lengths the worker's reads ask for: none while an earlier read's
  // answer could still carry it (see read_lengths.h).
  ReadLengths m_readLengths;

 private:
  // Makes "not closing, so store" one step against BeginClosing. Taken by
  // the pump (SetReplyStatus) and the UI thread (BeginClosing).
  std::mutex m_statusLock;
  // Set once by BeginClosing (UI thread) under m_statusLock; read by the pump
  // under the lock and by anyone through IsClosing.
  std::atomic<bool> m_closing{false};
};
