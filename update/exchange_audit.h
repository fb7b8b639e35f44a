// The exchange audit of an update: whether every exchange was clean, one reply
// to one request with nothing stray before or after, so that a completion can
// be trusted without reading the flash back.
//
// Replies name no request. A reply that misses its wait, or comes twice,
// answers a later wait, and the host then runs ahead of the device; a refusal
// that arrives while it is ahead is taken for the next block's, and the
// refused block is never sent again. Any history other than a clean one
// leaves the update in doubt, and a doubtful update is read back before it is
// finished.
//
// Worker thread only (the journal it reads is the pump's).
#pragma once

#include "protocol/reply_journal.h"

#include <cstdint>

class ExchangeAudit {
 public:
  explicit ExchangeAudit(const ReplyJournal& journal);

  // Before each request: replies that came while no wait was open are stray.
  void BeforeSend();
  // A send that failed: whatever answers the wait is not this request's.
  void SendFailed();
  // After each wait: clean only when signalled by exactly one reply since the
  // send (or since the previous wait, for the further statuses of one request).
  void AfterWait(bool signalled);
  // A refusal, or any other outcome the caller knows to be irregular.
  void Doubt();
  // No reply arrived since the last wait: the end of a run of exchanges.
  void CheckQuiet() { BeforeSend(); }
  // The device is identified: from now on any Identity Reply is a stray
  // (other gear on the line, or a copy), whatever wait it answers.
  void IdentificationDone();

  // The block being sent, so the first doubt can say where it arose.
  void SetBlock(int32_t block) { m_block = block; }

  bool InDoubt() const { return m_inDoubt; }
  // Block being sent when the first doubt arose (0 before the first block).
  // The flash may be wrong well before it: a duplicated reply can stay
  // invisible until a refusal shows it, so only the whole range is sound.
  int32_t FirstDoubtfulBlock() const { return m_firstDoubtfulBlock; }
  // Replies not yet accounted for by a wait.
  uint64_t Mark() const { return m_mark; }
  // Takes every reply so far as accounted for (a caller that looked at them
  // itself, such as a read that knows its own answer).
  void Settle();

 private:
  const ReplyJournal& m_journal;
  // Whether an Identity Reply came after identification; m_mark's record.
  void CheckIdentityReplies();

  uint64_t m_mark;  // journal count up to which replies are accounted for
  bool m_identified = false;
  uint64_t m_identityMark = 0;  // the journal's Identity Replies seen, once identified
  bool m_inDoubt = false;
  int32_t m_block = 0;
  int32_t m_firstDoubtfulBlock = -1;
};
