// The log folder and its files (see log_folder.h).
#include "log/log_folder.h"

#include "platform/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

constexpr char kProgramFolder[] = "YAVO TLB-7 Updater";
constexpr char kPrefix[] = "TLB7Updater_";
constexpr char kSuffix[] = ".log";

std::tm LocalTime(std::time_t when) {
  // localtime shares one result per process on some runtimes.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const std::tm* local = std::localtime(&when);
  return local != nullptr ? *local : std::tm{};
}

}  // namespace

std::filesystem::path LogFolder() {
  PWSTR base = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &base)) && base != nullptr &&
      base[0] != 0) {
    try {
      folder = std::filesystem::path(base) / kProgramFolder;
    } catch (...) {
      folder.clear();  // a path this runtime cannot hold: no log
    }
  }
  if (base != nullptr) CoTaskMemFree(base);
  return folder;
}

std::string LogFileName(std::time_t startTime, int instanceNumber) {
  const std::tm local = LocalTime(startTime);
  char name[64];
  std::snprintf(name, sizeof name, "%s%04d%02d%02d_%02d%02d%02d_%d%s", kPrefix, local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, instanceNumber, kSuffix);
  return name;
}

bool IsLogFileName(const std::string& name) {
  const size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
  if (name.size() <= prefix + suffix) return false;
  if (name.compare(0, prefix, kPrefix) != 0 || name.compare(name.size() - suffix, suffix, kSuffix) != 0) return false;
  for (size_t i = prefix; i < name.size() - suffix; ++i) {
    const char c = name[i];
    if (!(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

void RemoveOldLogs(const std::filesystem::path& folder, int keep) try {
  std::error_code error;
  std::vector<std::filesystem::path> logs;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) continue;
    const std::string name = entry.path().filename().string();  // ASCII for every name we made
    if (IsLogFileName(name)) logs.push_back(entry.path());
  }
  if (static_cast<int>(logs.size()) <= keep) return;
  // The names begin with the start time: name order is age order.
  std::sort(logs.begin(), logs.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  const size_t excess = logs.size() - static_cast<size_t>(keep < 0 ? 0 : keep);
  for (size_t i = 0; i < excess; ++i) std::filesystem::remove(logs[i], error);
} catch (...) {
  // A folder that cannot be listed keeps its files; the log still works.
}

std::string LocalTimeText(std::time_t when) {
  const std::tm local = LocalTime(when);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
