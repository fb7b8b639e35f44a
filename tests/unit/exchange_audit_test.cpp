// The exchange audit against histories of requests, replies and waits, written
// as letters: S a request sent, F its send failed, r a reply arrived, W a wait
// that a signal ended, T a wait that timed out, Q the end of the run. Only one
// reply per wait, and none while no wait was open, leaves the run clean.
#include "update/exchange_audit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct History {
  const char* events;
  bool inDoubt;
  const char* why;
};

const History kHistories[] = {
    {"SrW", false, "one reply to one request"},
    {"SrWSrWSrWQ", false, "a run of clean exchanges"},
    {"SrWrWrW", false, "one request, several statuses (a busy erase), each its own wait"},
    {"SrrW", true, "two replies answered one wait"},
    {"SW", true, "a signal with no reply behind it: left over from before"},
    {"ST", true, "a time-out"},
    {"SrWrSrW", true, "a reply while no wait was open"},
    {"rSrW", true, "a reply before the first request"},
    {"SFrW", true, "a failed send"},
    {"SrWrQ", true, "more replies than requests by the end"},
};

TEST(ExchangeAudit, TableOfHistories) {
  for (const History& history : kHistories) {
    SCOPED_TRACE(std::string(history.events) + ": " + history.why);
    ReplyJournal journal;
    ExchangeAudit audit(journal);
    for (const char* event = history.events; *event != '\0'; ++event) {
      switch (*event) {
        case 'S': audit.BeforeSend(); break;
        case 'F': audit.SendFailed(); break;
        case 'r': journal.Record(ReplyKind::kWriteAck, 0); break;
        case 'W': audit.AfterWait(true); break;
        case 'T': audit.AfterWait(false); break;
        case 'Q': audit.CheckQuiet(); break;
      }
    }
    EXPECT_EQ(audit.InDoubt(), history.inDoubt);
  }
}

TEST(ExchangeAudit, RemembersTheBlockOfTheFirstDoubt) {
  ReplyJournal journal;
  ExchangeAudit audit(journal);
  audit.SetBlock(7);
  audit.BeforeSend();
  journal.Record(ReplyKind::kWriteAck, 0);
  audit.AfterWait(true);
  EXPECT_EQ(audit.FirstDoubtfulBlock(), -1);
  audit.SetBlock(8);
  audit.BeforeSend();
  audit.AfterWait(false);
  audit.SetBlock(9);
  audit.Doubt();
  EXPECT_EQ(audit.FirstDoubtfulBlock(), 8);
}

TEST(ReplyJournal, KeepsTheNewestAndSaysWhenSomeWereLost) {
  ReplyJournal journal;
  for (int i = 0; i < 3; ++i) journal.Record(ReplyKind::kStatus, i);
  std::vector<ReplyRecord> records;
  EXPECT_TRUE(journal.Since(1, &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].serial, 2u);
  EXPECT_EQ(records[1].status, 2);

  for (size_t i = 0; i < ReplyJournal::kKept; ++i) journal.Record(ReplyKind::kWriteAck, 0);
  records.clear();
  EXPECT_FALSE(journal.Since(0, &records)) << "the first records are gone";
  EXPECT_EQ(records.size(), ReplyJournal::kKept);
  EXPECT_EQ(records.back().serial, journal.Count());
}

}  // namespace
