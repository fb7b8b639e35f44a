// Confirms that the flash holds what the block loop wrote before an update
// may report completion. After a clean run of exchanges one short read is a
// barrier: its answer comes after every earlier request was handled, so a
// reply still owed to the host shows up in its window. When anything was not
// clean, the whole written range is read back, compared with the image,
// repaired where it differs and read again.
// Worker thread.
#pragma once

#include "update/exchange_audit.h"
#include "update/procedure_context.h"

#include <cstdint>

// 0 when the range holds the image; -1 when the update ends: its error box
// shown and the controls restored, or nothing at all when the window closes.
int ConfirmWrittenRange(ProcedureContext& context, ExchangeAudit& audit, const WrittenRange& range);

// The read-back itself: every chunk of the range read certainly, compared,
// and blocks that differ written again (after an erase of their sector when
// writing alone cannot make them right), up to 32 failures per chunk. Every
// chunk that holds a block a repair erased or wrote is read again, also one
// read before; the range holds the image only once every chunk has compared
// equal since the last repair that touched it.
int VerifyWrittenRange(ProcedureContext& context, const WrittenRange& range);
