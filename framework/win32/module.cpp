// The executable module of the win32 back end: its entry point, its instance
// and its resources. WinMain shares this file with AfxGetInstanceHandle, which
// every framework program uses, so linking the framework as a static library
// always brings the entry point along (the runtime's startup asks for WinMain
// only after the libraries were scanned).
#include "framework/framework.h"

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleA(nullptr); }

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id)); }

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) { return AfxWinMain(); }
