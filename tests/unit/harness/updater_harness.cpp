// UpdaterHarness (see updater_harness.h).
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "sim/device_options.h"
#include "ui/updater_dlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

std::string MakeObjectNamespace() {
  char pattern[] = "/tmp/tlb7-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "/tmp";
}

UpdaterHarness::UpdaterHarness(HarnessOptions options) : m_options(std::move(options)) {
  headless::Reset();
  m_namespace = MakeObjectNamespace();
  compat::SetObjectNamespace(m_namespace.c_str());
  compat::SetClockFactor(m_options.clockFactor);
  sim::VirtualDriver& driver = compat::VirtualMidi();
  driver.SetEndpointFactory(nullptr);
  driver.ResetForTest();
  driver.SetEndpointFactory([this](const sim::DeviceSlot& slot) -> std::unique_ptr<sim::Endpoint> {
    auto device = std::make_unique<sim::VirtualTlb7>();
    std::string error;
    EXPECT_TRUE(sim::ApplyDeviceOptions(slot.options, device.get(), &error)) << error;
    if (!m_options.deviceFaults.empty()) {
      sim::DeviceFaults faults;
      EXPECT_TRUE(sim::ParseDeviceFaults(m_options.deviceFaults, &faults)) << m_options.deviceFaults;
      device->SetFaults(faults);
    }
    if (slot.unplug) device->SetUnplugListener(slot.unplug);
    if (m_options.setUpDevice) m_options.setUpDevice(*device);
    {
      std::lock_guard<std::mutex> lock(m_devicesLock);
      m_devices.push_back(device.get());
    }
    if (m_options.interpose) return m_options.interpose(std::move(device));
    return device;
  });
  std::string error;
  EXPECT_TRUE(driver.Configure(m_options.ports, &error)) << m_options.ports << ": " << error;
  m_app = std::make_unique<CKv3UpdatorApp>();
  m_app->m_instanceNumber = m_options.instanceNumber;
}

UpdaterHarness::~UpdaterHarness() {
  if (IsOpen()) Close();
  if (m_uiThread.joinable()) m_uiThread.join();
  headless::Reset();
  compat::VirtualMidi().SetEndpointFactory(nullptr);
  compat::VirtualMidi().ResetForTest();
  compat::SetClockFactor(1);
  m_app.reset();
}

void UpdaterHarness::Open() {
  // As start-up runs it, on a thread of its own.
  m_uiThread = std::thread([this] { m_app->RunMainWindow([this](CKv3UpdatorDlg& window) { m_window = &window; }); });
  m_dialog = headless::WaitForDialog(IDD_UPDATER_DIALOG, 20000);
  ASSERT_NE(m_dialog, nullptr) << "the main window did not open";
  // OnInitDialog sets the title last.
  ASSERT_TRUE(WaitFor([this] { return !Title().empty(); }));
}

void UpdaterHarness::Close() {
  if (m_dialog == nullptr) return;
  headless::Close(m_dialog);
  if (m_uiThread.joinable()) m_uiThread.join();
  m_dialog = nullptr;
  m_window = nullptr;
}

bool UpdaterHarness::IsOpen() const { return m_dialog != nullptr; }

headless::ControlState UpdaterHarness::Control(int id) const { return headless::Control(m_dialog, id); }

std::string UpdaterHarness::Title() const { return headless::DialogTitle(m_dialog); }

void UpdaterHarness::Click(int id) { headless::Click(m_dialog, id); }

bool UpdaterHarness::WaitFor(const std::function<bool()>& condition, int realMs) const {
  return headless::WaitFor(condition, realMs);
}

bool UpdaterHarness::WaitForBoxes(size_t count, int realMs) const {
  return WaitFor([count] { return headless::MessageBoxes().size() >= count; }, realMs);
}

bool UpdaterHarness::WaitForText(int id, const std::string& text, int realMs) const {
  return WaitFor([&] { return Text(id) == text; }, realMs);
}

bool UpdaterHarness::WaitUntilIdle(int realMs) const {
  return WaitFor([this] { return m_window != nullptr && Busy() == 0; }, realMs);
}

int32_t UpdaterHarness::Busy() const {
  return m_window != nullptr ? m_window->Session().Probe().busy.load() : 0;
}

bool UpdaterHarness::RunProcedure(int buttonId, int realMs) {
  // The session sets busy before it starts the worker, and the start is
  // recorded: once a new thread shows, waiting for busy 0 is safe.
  size_t threads = headless::StartedThreadPriorities().size();
  size_t boxes = headless::MessageBoxes().size();
  Click(buttonId);
  if (!WaitFor([&] {
        return headless::StartedThreadPriorities().size() > threads || headless::MessageBoxes().size() > boxes;
      }, realMs))
    return false;
  return WaitUntilIdle(realMs);
}

std::string UpdaterHarness::LastBoxText() const {
  auto boxes = headless::MessageBoxes();
  return boxes.empty() ? std::string() : boxes.back().text;
}

sim::VirtualTlb7* UpdaterHarness::Device(size_t index) const {
  std::lock_guard<std::mutex> lock(m_devicesLock);
  return index < m_devices.size() ? m_devices[index] : nullptr;
}
