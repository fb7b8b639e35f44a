// Replies in the update log, by the names a support person reads
// ("write ack", "read data"), with their status and read count.
#pragma once

#include "protocol/reply_journal.h"

const char* ReplyKindName(ReplyKind kind);
// Pump thread, as the journal records the reply.
void LogReplyRecord(ReplyKind kind, int32_t status, int32_t readCount);
