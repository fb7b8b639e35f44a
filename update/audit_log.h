// The exchange audit's verdict in the update log.
#pragma once

#include "update/exchange_audit.h"

// Worker thread, once the audit has seen the end read.
void LogAuditVerdict(const ExchangeAudit& audit);
