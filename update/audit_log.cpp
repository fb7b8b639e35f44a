// The exchange audit's verdict in the update log (see audit_log.h).
#include "update/audit_log.h"

#include "log/log_records.h"

void LogAuditVerdict(const ExchangeAudit& audit) {
  if (!audit.InDoubt()) {
    LogLine("exchange audit: clean (one reply to every wait, the end read answered alone); nothing is read back");
    return;
  }
  LogLine("exchange audit: in doubt since block %d; the written range is read back, compared and mended before "
          "Finish Update",
          static_cast<int>(audit.FirstDoubtfulBlock()));
}
