// The exchange audit (see exchange_audit.h).
#include "update/exchange_audit.h"

ExchangeAudit::ExchangeAudit(const ReplyJournal& journal) : m_journal(journal), m_mark(journal.Count()) {}

void ExchangeAudit::IdentificationDone() {
  m_identified = true;
  m_identityMark = m_journal.IdentityReplies();
}

void ExchangeAudit::CheckIdentityReplies() {
  if (!m_identified) return;
  const uint64_t seen = m_journal.IdentityReplies();
  if (seen != m_identityMark) Doubt();
  m_identityMark = seen;
}

void ExchangeAudit::BeforeSend() {
  CheckIdentityReplies();
  const uint64_t now = m_journal.Count();
  if (now != m_mark) Doubt();
  m_mark = now;
}

void ExchangeAudit::SendFailed() { Doubt(); }

void ExchangeAudit::AfterWait(bool signalled) {
  CheckIdentityReplies();
  const uint64_t now = m_journal.Count();
  // A signal with no reply behind it was left by one already counted; two
  // replies mean one of them belongs to another request.
  if (!signalled || now - m_mark != 1) Doubt();
  m_mark = now;
}

void ExchangeAudit::Doubt() {
  if (!m_inDoubt) m_firstDoubtfulBlock = m_block;
  m_inDoubt = true;
}

void ExchangeAudit::Settle() {
  // A read settles what it saw, but an Identity Reply among it stays a stray.
  CheckIdentityReplies();
  m_mark = m_journal.Count();
}
