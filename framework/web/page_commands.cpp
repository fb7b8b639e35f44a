// What the page sends the dialogs: a button click, a system menu command or
// the close box, and the answer to a message box. Each is a record of the
// page's inbox, handled on the inbox's thread by queueing it for the dialogs'
// thread, as the system would.
#include "framework/web/page_view.h"

#include "compat/web/page_inbox.h"
#include "framework/headless/headless_observer.h"

#include <cstring>

namespace web {
namespace {

// The framework's records (compat/web/page_inbox.h); two 32-bit numbers each.
enum PageCommand : uint32_t {
  kRecordClick = compat::web::kFirstFrameworkRecord,  // dialog, control id
  kRecordSysCommand,                                  // dialog, command
  kRecordBoxAnswer,                                   // box number, result
};

bool TwoNumbers(const uint8_t* data, uint32_t size, uint32_t* first, uint32_t* second) {
  if (size != 8) return false;
  std::memcpy(first, data, 4);
  std::memcpy(second, data + 4, 4);
  return true;
}

HWND AsWindow(uint32_t number) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(number)); }

void TakeClick(const uint8_t* data, uint32_t size) {
  uint32_t dialog, id;
  // As a user's click: it counts only if the button is enabled when the dialogs' thread takes it.
  if (TwoNumbers(data, size, &dialog, &id)) headless::Press(AsWindow(dialog), static_cast<int>(id));
}

void TakeSysCommand(const uint8_t* data, uint32_t size) {
  uint32_t dialog, command;
  if (TwoNumbers(data, size, &dialog, &command)) headless::PostMessage(AsWindow(dialog), WM_SYSCOMMAND, command, 0);
}

void TakeBoxAnswer(const uint8_t* data, uint32_t size) {
  uint32_t number, result;
  if (TwoNumbers(data, size, &number, &result)) headless::AnswerBox(number, static_cast<int>(result));
}

}  // namespace

void InstallPageCommands() {
  compat::web::SetPageRecordHandler(kRecordClick, TakeClick);
  compat::web::SetPageRecordHandler(kRecordSysCommand, TakeSysCommand);
  compat::web::SetPageRecordHandler(kRecordBoxAnswer, TakeBoxAnswer);
}

}  // namespace web
