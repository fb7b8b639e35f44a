// What the main window puts in the update log (see window_log.h).
#include "ui/window_log.h"

#include "log/log_folder.h"
#include "log/log_records.h"
#include "platform/shell.h"
#include "ui/resource.h"

#include <system_error>

void LogDiscovery(CComboBox& inputs, CComboBox& outputs, const std::string ports[2], const std::string devices[2],
                  int inCount, int inPosition, int outCount, int outPosition) {
  if (InstalledUpdateLog() == nullptr) return;
  LogLine("--- device discovery: %d MIDI outputs, %d MIDI inputs", outputs.GetCount(), inputs.GetCount());
  for (CComboBox* list : {&outputs, &inputs}) {
    const char* kind = list == &outputs ? "output" : "input";
    for (int i = 0; i < list->GetCount(); ++i) {
      CString name;
      list->GetLBText(i, name);
      LogLine("%s %d: \"%s\"", kind, i, static_cast<const char*>(name));
    }
  }
  LogLine("a device port's name carries \"%s\" or \"%s\" with \"%s\"; matching outputs %d, inputs %d",
          ports[1].c_str(), ports[0].c_str(), devices[0].c_str(), outCount, inCount);
  if (outCount == 1 && inCount == 1) {
    CString out, in;
    outputs.GetLBText(outPosition, out);
    inputs.GetLBText(inPosition, in);
    LogLine("chosen: output %d \"%s\" and input %d \"%s\", the one matching port of each direction", outPosition,
            static_cast<const char*>(out), inPosition, static_cast<const char*>(in));
  } else if (outCount >= 2 && inCount >= 2) {
    LogLine("none chosen: several devices match; only one may be connected");
  }
}

void LogProcedureEnd(CWnd& statusLine, bool windowClosing) {
  if (InstalledUpdateLog() == nullptr) return;
  if (windowClosing) {
    LogProcedureEnded("the window was closed while it ran");
    return;
  }
  CString text;
  statusLine.GetWindowText(text);
  const std::string outcome = "status line \"" + std::string(static_cast<const char*>(text)) + "\"";
  LogProcedureEnded(outcome.c_str());
}

void AppendLogFolderItem(CMenu& systemMenu) {
  CString text;
  if (text.LoadString(IDS_OPEN_LOG_FOLDER)) systemMenu.AppendMenu(MF_STRING, IDM_OPEN_LOG_FOLDER, text);
}

void OpenLogFolder(HWND window) {
  const std::filesystem::path folder = LogFolder();
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  try {
    const auto opened = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(window, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Not the folder's path: it holds the user's name.
    LogLine("--- Open Log Folder: %s", opened > 32 ? "the folder was opened" : "the folder could not be opened");
  } catch (...) {
    // A folder name this runtime cannot convert: nothing to open.
  }
}
