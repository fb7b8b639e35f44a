// What the main window puts in the update log (see log/log_records.h): the
// ports it found and the pair it chose, a procedure's stages and end, and the
// system menu's "Open Log Folder". Each is called from one line of the window.
#pragma once

#include "framework/framework.h"

#include <string>

// Every input and output port with its index and name, how many match the
// name rule, and the pair chosen or that several devices match. When the
// names decide nothing the session's probe writes what it asked and chose.
// `ports` and `devices` are the name patterns of this instance, `*Count` how
// many entries matched, `*Position` the last.
void LogDiscovery(CComboBox& inputs, CComboBox& outputs, const std::string ports[2], const std::string devices[2],
                  int inCount, int inPosition, int outCount, int outPosition);

// The end of a procedure on the window's thread: the status line it left, or
// that the window closed while it ran.
void LogProcedureEnd(CWnd& statusLine, bool windowClosing);

// "Open Log Folder" after the system menu's About item.
void AppendLogFolderItem(CMenu& systemMenu);
// The system menu's command: the log folder in Explorer (made if missing).
void OpenLogFolder(HWND window);
