// The updater's name for its instance slot and its window title: the plain
// name for instance 1, the name with the number in parentheses after it.
#pragma once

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
