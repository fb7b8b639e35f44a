// Replies in the update log (see reply_log.h).
#include "protocol/reply_log.h"

#include "log/log_records.h"

const char* ReplyKindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kStatus: return "status";
    case ReplyKind::kWriteAck: return "write ack";
    case ReplyKind::kIdentity: return "Identity Reply";
    case ReplyKind::kReadData: return "read data";
    case ReplyKind::kReadFailed: return "read refused (checksum, command byte or size)";
    case ReplyKind::kReadOther: return "read reply of another kind";
  }
  return "reply";
}

void LogReplyRecord(ReplyKind kind, int32_t status, int32_t readCount) {
  LogReply(ReplyKindName(kind), status, readCount);
}
