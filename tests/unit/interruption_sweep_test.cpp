// The update cut at each of its exchanges in turn, by the device being
// unplugged and, separately, by the window being closed while the host waits
// for that exchange's reply; then the device is plugged in again (or the
// window opened again) and Execute runs once more on the same device. After
// every second run MAIN must equal the image, whatever the cut left behind.
//
// A clean update has 826 exchanges: the Identity Request, Begin Update, two
// erase passes, 820 Write Blocks, the short read after the last block, and
// Finish Update. SWEEP_STRIDE=1 cuts at every one of them (the reliability
// figures do); by default every 41st (205th under the sanitizers) and the
// first and last few, so that ./test stays quick.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "sim/device_log.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainSize = 0x19A000;
constexpr int kExchanges = 827;
constexpr char kCompleted[] = "Version update completed.";

struct Exchange {
  std::string target;  // fault target of its request
  int nth;             // its number among the requests of that target
  sim::MessageKind request;
};

Exchange ExchangeAt(int ordinal) {  // 1-based
  if (ordinal == 1) return {"identity", 1, sim::MessageKind::kIdentityRequest};
  if (ordinal == 2) return {"begin", 1, sim::MessageKind::kBeginUpdate};
  if (ordinal <= 4) return {"erase", ordinal - 2, sim::MessageKind::kEraseRange};
  if (ordinal == 5) return {"read", 1, sim::MessageKind::kReadMemory};  // the erase's proof
  if (ordinal <= 825) return {"ack", ordinal - 5, sim::MessageKind::kWriteBlock};
  if (ordinal == 826) return {"read", 2, sim::MessageKind::kReadMemory};
  return {"finish", 1, sim::MessageKind::kFinishUpdate};
}

// The sanitizers slow every thread down: fewer cuts there by default.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultStride = 205;
constexpr double kClockFactor = 10;
#else
constexpr int kDefaultStride = 41;
constexpr double kClockFactor = 50;
#endif

std::vector<int> Cuts() {
  const char* text = std::getenv("SWEEP_STRIDE");
  const int stride = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kDefaultStride;
  std::vector<int> cuts;
  for (int ordinal = 1; ordinal <= kExchanges; ++ordinal) {
    if (stride == 1 || ordinal <= 5 || ordinal >= kExchanges - 2 || ordinal % stride == 0) cuts.push_back(ordinal);
  }
  return cuts;
}

bool MainHoldsImage(const sim::VirtualTlb7& device) {
  ImageView image = FindImage(143);
  std::vector<uint8_t> main = device.ReadFlash(kMainAddress, kMainSize);
  return image.data != nullptr && main.size() == kMainSize && std::equal(main.begin(), main.end(), image.data);
}

void PlugInWithoutFaults(sim::VirtualTlb7& device) {
  ASSERT_TRUE(device.WaitIdle(20000));
  device.SetFaults(sim::DeviceFaults());
  device.SetUnplugged(false);
  sim::VirtualBus& bus = compat::VirtualMidi().Bus();
  for (size_t i = 0; i < bus.OutputCount(); ++i) bus.Output(i)->SetUnplugged(false);
}

void SetFaults(sim::VirtualTlb7& device, const std::string& text) {
  sim::DeviceFaults faults;
  ASSERT_TRUE(sim::ParseDeviceFaults(text, &faults)) << text;
  device.SetFaults(faults);
}

// After a completion only a new discovery enables Execute.
void Rediscover(UpdaterHarness& harness) {
  harness.Click(IDC_RESCAN_DEVICE);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Enabled(IDC_EXECUTE); }));
}

// The second run: Execute once more, to the end, over whatever the cut left.
void UpdateAgain(UpdaterHarness& harness, int ordinal, const char* kind, int* good) {
  Rediscover(harness);
  const size_t boxes = harness.Boxes().size();
  ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE, 120000));
  harness.WaitForText(IDC_STATUS_LINE, kCompleted, 5000);
  const bool completed = harness.Boxes().size() == boxes && harness.Text(IDC_STATUS_LINE) == kCompleted;
  // The worker disables Execute just after it gave the controls back: the next
  // cut's Rescan must come after that.
  if (completed) harness.WaitFor([&] { return !harness.Enabled(IDC_EXECUTE); }, 5000);
  const bool right = completed && MainHoldsImage(*harness.Device());
  if (right) ++*good;
  EXPECT_TRUE(right) << kind << " at exchange " << ordinal << ": the next Execute "
                     << (completed ? "left MAIN wrong" : "did not complete");
}

class InterruptionSweep : public ::testing::Test {
 protected:
  void TearDown() override {
    std::printf("interruption sweep %s: %d of %zu cuts left MAIN equal to the image after the next Execute\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), m_good, m_cuts);
  }

  // For each cut: `cut` runs the update that it interrupts, then the device is
  // plugged in again without faults and updated once more.
  using Cut = std::function<void(UpdaterHarness&, sim::VirtualTlb7&, const Exchange&, int ordinal)>;
  void Sweep(const char* kind, const Cut& cut) {
    HarnessOptions options;
    options.clockFactor = kClockFactor;
    UpdaterHarness harness(options);
    harness.Open();
    sim::VirtualTlb7& device = *harness.Device();
    const std::vector<int> cuts = Cuts();
    m_cuts = cuts.size();
    for (int ordinal : cuts) {
      cut(harness, device, ExchangeAt(ordinal), ordinal);
      if (HasFatalFailure()) return;
      PlugInWithoutFaults(device);
      UpdateAgain(harness, ordinal, kind, &m_good);
    }
  }

  int m_good = 0;
  size_t m_cuts = 0;
};

TEST_F(InterruptionSweep, Unplugged) {
  Sweep("unplugged", [](UpdaterHarness& harness, sim::VirtualTlb7& device, const Exchange& exchange, int ordinal) {
    SetFaults(device, "unplug-" + exchange.target + ":" + std::to_string(exchange.nth));
    Rediscover(harness);
    const size_t boxes = harness.Boxes().size();
    ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE, 120000)) << "cut at exchange " << ordinal << " did not end";
    EXPECT_EQ(harness.Boxes().size(), boxes + 1) << "cut at exchange " << ordinal << " showed no error";
  });
}

TEST_F(InterruptionSweep, WindowClosed) {
  Sweep("window closed", [](UpdaterHarness& harness, sim::VirtualTlb7& device, const Exchange& exchange, int ordinal) {
    // The reply never comes, so the host is still waiting when the window closes.
    SetFaults(device, "drop-" + exchange.target + ":" + std::to_string(exchange.nth));
    const size_t before = device.Log().Count(sim::LogDirection::kReceived, exchange.request);
    const size_t wanted = before + (exchange.request == sim::MessageKind::kWriteBlock ? exchange.nth : 1);
    Rediscover(harness);
    harness.Click(IDC_EXECUTE);
    ASSERT_TRUE(harness.WaitFor(
        [&] { return device.Log().Count(sim::LogDirection::kReceived, exchange.request) >= wanted; }, 60000))
        << "exchange " << ordinal << " never went out";
    harness.Close();
    ASSERT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }));
    harness.Open();
  });
}

}  // namespace
