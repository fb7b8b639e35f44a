// What the page sends the program: records that the browser's main thread
// puts in the inbox ring (page_inbox_ring.h) without ever waiting, and one
// program thread that hands each to the handler of its kind. The page's
// scripts write the same numbers (compat/web/page_inbox.js).
#pragma once

#include <cstdint>

namespace compat {
namespace web {

// Kinds 1 to 15 are compat's, 16 and up the framework's.
enum PageRecordKind : uint32_t {
  kRecordPortList = 1,   // the browser's ports (browser_ports.h)
  kRecordMidiInput = 2,  // u32 input handle, then the bytes of one MIDI event
  kRecordPortOpened = 3,  // u32 handle, u32 how the browser answered its port's open(): 0 opened, 1 refused
  kFirstFrameworkRecord = 16,
  kRecordKinds = 32,
};

// Called on the inbox's thread with the record's bytes, which live until it returns.
using PageRecordHandler = void (*)(const uint8_t* data, uint32_t size);

// Before StartPageInbox: the handler of one kind (records of kinds without
// one are dropped).
void SetPageRecordHandler(uint32_t kind, PageRecordHandler handler);
// Starts the thread that hands records to their handlers; once only.
void StartPageInbox();

}  // namespace web
}  // namespace compat
