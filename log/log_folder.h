// Where the update logs live and what their files are called: one folder
// named for the program in the user's local application data folder, one file
// per run named by its start time and instance number, so that the names sort
// by age.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

// "%LOCALAPPDATA%\YAVO TLB-7 Updater"; empty when the system names no local
// application data folder.
std::filesystem::path LogFolder();

// "TLB7Updater_20261215_195853_1.log": local start time, instance number.
std::string LogFileName(std::time_t startTime, int instanceNumber);
// True for a name LogFileName could have made (the only files rotation touches).
bool IsLogFileName(const std::string& name);

// Removes the oldest logs of the folder until at most `keep` remain. Files it
// cannot remove (another copy still writes them) are left.
void RemoveOldLogs(const std::filesystem::path& folder, int keep);

// Local time of `when` as "2026-12-15 19:58:53".
std::string LocalTimeText(std::time_t when);
