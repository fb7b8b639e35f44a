// A watcher of the headless back end's records, for a back end that draws
// them (the web page): told of every dialog, control, menu and box change in
// the order the changes happen. Calls come under the state lock from any
// thread, so an observer only records or posts; it never blocks and never
// calls back into the framework.
#pragma once

#include "framework/headless/headless_ui.h"

#include <string>
#include <vector>

namespace headless {

class StateObserver {
 public:
  virtual ~StateObserver() = default;
  // A dialog built from its template, with its controls as they start.
  virtual void DialogCreated(HWND dialog, HWND owner, int templateId, const std::string& title,
                             const std::vector<ControlState>& controls) = 0;
  virtual void DialogDestroyed(HWND dialog) = 0;
  virtual void TitleChanged(HWND dialog, const std::string& title) = 0;
  // The whole state of one control after any change of it.
  virtual void ControlChanged(HWND dialog, const ControlState& control) = 0;
  virtual void SystemMenuChanged(HWND dialog, const std::vector<MenuItemRecord>& items) = 0;
  // A message box that waits for its answer (AnswerBox with this number).
  virtual void BoxShown(unsigned number, const MessageBoxRecord& box) = 0;
  virtual void BoxClosed(unsigned number) = 0;
};

// Null: nobody watches. The observer must outlive every dialog.
void SetStateObserver(StateObserver* observer);

// Answers the pending box of that number; false when it is no longer pending.
bool AnswerBox(unsigned number, int result);

}  // namespace headless
