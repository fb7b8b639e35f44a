// The updater's name for its instance slot and its window title: the plain
// name for instance 1, the name with the number in parentheses after it; and
// the running instance's number, which the application object knows.
#pragma once

#include "framework/framework.h"

#include <cstdio>
#include <string>

constexpr int kMaxInstances = 20;
constexpr const char kUpdaterName[] = "YAVO TLB-7 System v1.10 Updater";
// Shown, formatted with kMaxInstances, when every slot is taken.
constexpr const char kInstanceLimitFormat[] = "It is forbidden to launch more than %d instance of this application.";

inline std::string InstanceName(int instanceNumber) {
  if (instanceNumber == 1) return kUpdaterName;
  char text[64];
  std::snprintf(text, sizeof text, "%s (%d)", kUpdaterName, instanceNumber);
  return text;
}

// What the window needs of the application object: its instance number.
// The updater's application implements it; the window never includes it.
class InstanceNumberSource {
 public:
  virtual int GetInstanceNumber() const = 0;

 protected:
  ~InstanceNumberSource() = default;
};

// The instance number of the running application (1 to 20 once a slot is
// claimed; 1 without an application that knows one).
inline int CurrentInstanceNumber() {
  const auto* source = dynamic_cast<const InstanceNumberSource*>(AfxGetApp());
  return source != nullptr ? source->GetInstanceNumber() : 1;
}
