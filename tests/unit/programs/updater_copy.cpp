// One copy of the updater for the instance-slot tests: the real application
// object and main window on the headless framework, in a process of its own.
// It prints "title=<title>" once the window is up, closes the window when a
// line arrives on standard input (or at its end), and prints "box=<text>" for
// every message box before it exits.
#include "app/updater_app.h"
#include "framework/headless/headless_ui.h"
#include "ui/resource.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

CKv3UpdatorApp theApp;

int main() {
  std::atomic<bool> finished{false};
  std::thread watcher([&finished] {
    HWND window = nullptr;
    while (!finished && window == nullptr) window = headless::WaitForDialog(IDD_UPDATER_DIALOG, 100);
    if (window == nullptr) return;
    headless::WaitFor([&] { return !headless::DialogTitle(window).empty(); }, 20000);
    std::printf("title=%s\n", headless::DialogTitle(window).c_str());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    headless::Close(window);
  });
  int code = AfxWinMain();
  finished = true;
  watcher.join();
  for (const auto& box : headless::MessageBoxes()) std::printf("box=%s\n", box.text.c_str());
  std::printf("exit=%d\n", code);
  std::fflush(stdout);
  return 0;
}
