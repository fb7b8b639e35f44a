// Runs the real main window on the headless framework against the virtual
// MIDI system, with the clock running faster. A test configures the host's
// ports (and the virtual devices behind them), opens the window, drives it by
// clicks and reads its controls, message boxes and the devices back.
#pragma once

#include "app/updater_app.h"
#include "framework/headless/headless_ui.h"
#include "sim/virtual_tlb7.h"
#include "ui/resource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKv3UpdatorDlg;

struct HarnessOptions {
  std::string ports;            // port-set text of the virtual driver (with device items, as
                                // TLB7_VMIDI under Wine); "" = the default device
  int instanceNumber = 1;
  double clockFactor = 20;      // product milliseconds per real millisecond
  std::string deviceFaults;     // fault text of every virtual device
  std::function<void(sim::VirtualTlb7&)> setUpDevice;  // more set-up of every device
  // Puts something between each device and the bus (the device stays
  // reachable through Device()); null: the device sits on the bus itself.
  std::function<std::unique_ptr<sim::Endpoint>(std::unique_ptr<sim::VirtualTlb7>)> interpose;
};

class UpdaterHarness {
 public:
  explicit UpdaterHarness(HarnessOptions options = HarnessOptions());
  ~UpdaterHarness();
  UpdaterHarness(const UpdaterHarness&) = delete;
  UpdaterHarness& operator=(const UpdaterHarness&) = delete;

  // Starts the window on its own UI thread and waits until it is initialised.
  void Open();
  // Closes the window (WM_CLOSE) and waits until DoModal has returned.
  void Close();
  bool IsOpen() const;

  HWND Dialog() const { return m_dialog; }
  CKv3UpdatorDlg* Window() const { return m_window; }
  headless::ControlState Control(int id) const;
  std::string Text(int id) const { return Control(id).text; }
  bool Enabled(int id) const { return Control(id).enabled; }
  std::string Title() const;
  void Click(int id);

  // Real-time waits, generous: they only bound a failing test.
  bool WaitFor(const std::function<bool()>& condition, int realMs = 20000) const;
  bool WaitForBoxes(size_t count, int realMs = 20000) const;
  bool WaitForText(int id, const std::string& text, int realMs = 20000) const;
  bool WaitUntilIdle(int realMs = 20000) const;  // no procedure running (busy 0)
  // The session's busy flag: 1 while a procedure runs; 0 without a window.
  int32_t Busy() const;
  // Clicks Execute or Version Check and waits until the procedure it starts
  // has ended (or the handler refused with a box). False on a time-out.
  bool RunProcedure(int buttonId, int realMs = 60000);
  std::vector<headless::MessageBoxRecord> Boxes() const { return headless::MessageBoxes(); }
  std::string LastBoxText() const;

  // The virtual devices made for the current port set, in device order.
  sim::VirtualTlb7* Device(size_t index = 0) const;

  CKv3UpdatorApp& App() { return *m_app; }

 private:
  HarnessOptions m_options;
  std::unique_ptr<CKv3UpdatorApp> m_app;
  std::thread m_uiThread;
  HWND m_dialog = nullptr;
  CKv3UpdatorDlg* m_window = nullptr;
  mutable std::mutex m_devicesLock;
  std::vector<sim::VirtualTlb7*> m_devices;  // owned by the virtual bus
  std::string m_namespace;
};

// A fresh folder for the named kernel objects of one test.
std::string MakeObjectNamespace();
