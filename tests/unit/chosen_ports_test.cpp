// Ports that come and go between the search and a procedure: Execute and
// Version Check open the pair discovery chose wherever it stands now, and a
// pair that is gone (or can no longer be told apart) starts nothing and shows
// what a new search finds. No message reaches a port discovery did not choose,
// also when the list shifts between the look-up and the open, and two
// numbered copies never reach each other's device.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "protocol/update_pair_check.h"
#include "session/chosen_pair.h"
#include "sim/device_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr char kFound[] = "Device found. \r\nReady for update.";
constexpr char kNoDevice[] = "No device found.";
constexpr char kCompleted[] = "Version update completed.";

// Stands behind a port that must hear nothing: counts what reaches it.
class CountingEndpoint : public sim::Endpoint {
 public:
  explicit CountingEndpoint(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
  void AttachHostInput(sim::HostInput*) override {}
  void Receive(const uint8_t*, size_t) override { ++*m_count; }

 private:
  std::shared_ptr<std::atomic<int>> m_count;
};

// Puts a counting endpoint behind output `index`; its count.
std::shared_ptr<std::atomic<int>> Listen(size_t index) {
  auto count = std::make_shared<std::atomic<int>>(0);
  EXPECT_TRUE(compat::VirtualMidi().Bus().Wire(index, std::make_unique<CountingEndpoint>(count), -1));
  return count;
}

sim::VirtualBus& Bus() { return compat::VirtualMidi().Bus(); }

size_t Received(const sim::VirtualTlb7& device, sim::MessageKind kind) {
  return device.Log().Count(sim::LogDirection::kReceived, kind);
}

// Reads of a procedure: the search's own one-byte check of the update pair
// (where names decide nothing) is no procedure's.
size_t ProcedureReads(const sim::VirtualTlb7& device) {
  size_t reads = 0;
  for (const sim::DeviceLogEntry& entry : device.Log().Entries()) {
    if (entry.direction == sim::LogDirection::kReceived && entry.kind == sim::MessageKind::kReadMemory &&
        entry.length > kPairCheckLength)
      ++reads;
  }
  return reads;
}

// The procedure a click started ran to its end, on the chosen device.
void ExpectRanOn(UpdaterHarness& harness, int button, const sim::VirtualTlb7& device) {
  ASSERT_TRUE(harness.RunProcedure(button));
  if (button == IDC_EXECUTE) {
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
    EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
    EXPECT_EQ(Received(device, sim::MessageKind::kFinishUpdate), 1u);
  } else {
    ASSERT_EQ(harness.Boxes().size(), 1u);
    EXPECT_EQ(harness.Boxes()[0].caption, "Version Information") << harness.LastBoxText();
  }
}

// The click starts no procedure (no box, no worker): it runs a new search,
// whose banner shows what is there (the search may ask the ports whose names
// carry the device's, where the names decide nothing).
void ExpectRescanInstead(UpdaterHarness& harness, int button, const std::string& banner) {
  const size_t threads = headless::StartedThreadPriorities().size();
  headless::ClearChangeLog();
  harness.Click(button);
  ASSERT_TRUE(harness.WaitFor([] {
    for (const std::string& change : headless::ChangeLog())
      if (change.rfind("1002 pos=0", 0) == 0) return true;  // the search's end (Rescan Device's step 2)
    return false;
  }));
  EXPECT_EQ(harness.Text(IDC_DEVICE_BANNER), banner);
  EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
  EXPECT_EQ(headless::StartedThreadPriorities().size(), threads);
  EXPECT_EQ(harness.Busy(), 0);
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
}

// Default ports: outputs "Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)";
// inputs "YAVO TLB-7", "MIDIIN2 (YAVO TLB-7)".
struct ShiftRow {
  const char* name;
  int button;
  std::function<void()> change;  // after "Device found.", before the click
  const char* banner;            // null: the procedure runs on the device
  // The output that now stands where the device's did, when the change took
  // the device away (its ports and so the virtual device itself): it must
  // hear nothing. -1: the device stays.
  int strangerAt = -1;
};

class PortsShiftAfterDiscovery : public ::testing::TestWithParam<ShiftRow> {};

TEST_P(PortsShiftAfterDiscovery, TheChosenPairOpensWhereItStandsOrARescanShowsWhatIsThere) {
  const ShiftRow& row = GetParam();
  UpdaterHarness harness;
  harness.Open();
  ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
  row.change();
  if (row.banner == nullptr) {
    ExpectRanOn(harness, row.button, *harness.Device());
  } else if (row.strangerAt >= 0) {
    auto stray = Listen(static_cast<size_t>(row.strangerAt));
    ExpectRescanInstead(harness, row.button, row.banner);
    EXPECT_EQ(*stray, 0);
  } else {
    ExpectRescanInstead(harness, row.button, row.banner);
    EXPECT_EQ(Received(*harness.Device(), sim::MessageKind::kBeginUpdate), 0u);
    EXPECT_EQ(ProcedureReads(*harness.Device()), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PortsShiftAfterDiscovery,
    ::testing::Values(
        ShiftRow{"PortsAddedBeforeTheDevicesUpdate", IDC_EXECUTE,
                 [] {
                   ASSERT_TRUE(Bus().InsertOutput(0, "Arrived Synth"));
                   ASSERT_TRUE(Bus().InsertInput(0, "Arrived Keys"));
                 },
                 nullptr},
        ShiftRow{"PortsAddedBeforeTheDevicesVersionCheck", IDC_VERSION_CHECK,
                 [] {
                   ASSERT_TRUE(Bus().InsertOutput(1, "Arrived Synth"));
                   ASSERT_TRUE(Bus().InsertInput(0, "Arrived Keys"));
                 },
                 nullptr},
        ShiftRow{"PortsRemovedBeforeTheDevices", IDC_VERSION_CHECK,
                 [] {
                   ASSERT_TRUE(Bus().RemoveOutput(0));
                   ASSERT_TRUE(Bus().RemoveInput(0));
                 },
                 nullptr},
        ShiftRow{"PairGoneWhileAnotherTakesItsPlace", IDC_EXECUTE,
                 [] {
                   ASSERT_TRUE(Bus().RemoveOutput(2));
                   ASSERT_TRUE(Bus().RemoveInput(1));
                   ASSERT_TRUE(Bus().InsertOutput(2, "Arrived Synth"));
                   ASSERT_TRUE(Bus().InsertInput(1, "Arrived Keys"));
                 },
                 kNoDevice, 2},
        ShiftRow{"OnlyTheInputGone", IDC_VERSION_CHECK, [] { ASSERT_TRUE(Bus().RemoveInput(1)); }, kNoDevice},
        // A second port of the same name: the pair can no longer be told
        // apart. The names then decide nothing and the search asks.
        ShiftRow{"PairNoLongerUnique", IDC_VERSION_CHECK,
                 [] { ASSERT_TRUE(Bus().InsertOutput(0, "MIDIOUT2 (YAVO TLB-7)")); }, kFound}),
    [](const ::testing::TestParamInfo<ShiftRow>& info) { return std::string(info.param.name); });

// The list shifts after the procedure looked the pair up and before the
// port opens: the port opened is checked, closed unused, and the pair is
// looked up again.
TEST(ChosenPorts, AShiftBetweenTheLookUpAndTheOpenIsCaughtOnTheOpenPort) {
  const struct {
    const char* name;
    sim::Call open;
  } rows[] = {{"output", sim::Call::kOutOpen}, {"input", sim::Call::kInOpen}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UpdaterHarness harness;
    harness.Open();
    ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
    // The device's first output: where the chosen output's index points once
    // a port arrives before it.
    auto strayMessages = Listen(1);
    compat::VirtualMidi().BeforeNextCall(row.open, [&row] {
      if (row.open == sim::Call::kOutOpen)
        Bus().InsertOutput(0, "Arrived Synth");
      else
        Bus().InsertInput(0, "Arrived Keys");
    });
    compat::VirtualMidi().Faults().ClearRecord();
    ExpectRanOn(harness, IDC_VERSION_CHECK, *harness.Device());
    EXPECT_EQ(compat::VirtualMidi().Faults().Count(row.open), 2u);
    EXPECT_EQ(strayMessages->load(), 0);
  }
}

// A discovery that found nothing leaves nothing to open: Execute (still
// enabled, as Rescan Device leaves it) opens no port at all.
TEST(ChosenPorts, NothingFoundMeansNoPortIsOpened) {
  UpdaterHarness harness;
  harness.Open();
  ASSERT_TRUE(Bus().RemoveInput(1));
  harness.Click(IDC_RESCAN_DEVICE);
  ASSERT_TRUE(harness.WaitForText(IDC_DEVICE_BANNER, kNoDevice));
  ASSERT_TRUE(harness.Enabled(IDC_EXECUTE));
  compat::VirtualMidi().Faults().ClearRecord();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitForBoxes(1));
  EXPECT_EQ(harness.LastBoxText(), "Can't open MIDI Out device.");
  EXPECT_EQ(compat::VirtualMidi().Faults().Count(sim::Call::kOutOpen), 0u);
  EXPECT_EQ(compat::VirtualMidi().Faults().Count(sim::Call::kInOpen), 0u);
}

// Two devices numbered 2 and 3 and a copy of each number, one after the
// other on the same ports. Ports arriving move both pairs; each copy updates
// its own device. When copy 2's device goes, copy 3's device's ports move
// into its positions: copy 2 starts nothing and device 3 hears nothing.
TEST(ChosenPorts, NumberedCopiesNeverReachTheOtherDevice) {
  for (int instance : {2, 3}) {
    SCOPED_TRACE(instance);
    HarnessOptions options;
    options.ports = "devices=2;number=2";
    options.instanceNumber = instance;
    UpdaterHarness harness(options);
    harness.Open();
    ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
    ASSERT_TRUE(Bus().InsertOutput(0, "Arrived Synth"));
    ASSERT_TRUE(Bus().InsertInput(0, "Arrived Keys"));
    const size_t mine = instance == 2 ? 0 : 1;
    ExpectRanOn(harness, IDC_EXECUTE, *harness.Device(mine));
    EXPECT_EQ(harness.Device(1 - mine)->Log().Entries().size(), 0u);
  }

  HarnessOptions options;
  options.ports = "devices=2;number=2";
  options.instanceNumber = 2;
  UpdaterHarness harness(options);
  harness.Open();
  ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
  // Device 2's pair is the first of the two numbered pairs: take it out, and
  // device 3's pair stands where it stood.
  const int outSelected = harness.Control(IDC_MIDI_OUT_LIST).curSel;
  const int inSelected = harness.Control(IDC_MIDI_IN_LIST).curSel;
  ASSERT_TRUE(Bus().RemoveOutput(static_cast<size_t>(outSelected)));
  ASSERT_TRUE(Bus().RemoveOutput(static_cast<size_t>(outSelected) - 1));  // its first port
  ASSERT_TRUE(Bus().RemoveInput(static_cast<size_t>(inSelected)));
  ASSERT_TRUE(Bus().RemoveInput(static_cast<size_t>(inSelected) - 1));
  std::string shifted;
  ASSERT_TRUE(Bus().OutputName(static_cast<size_t>(outSelected), &shifted));
  ASSERT_EQ(shifted, "MIDIOUT2 (3) YAVO TLB-7 (3)");
  ExpectRescanInstead(harness, IDC_EXECUTE, kNoDevice);
  EXPECT_EQ(harness.Device(1)->Log().Entries().size(), 0u);
}

// Ports that carry one identity (a device that names both its pairs alike):
// each is known by its place among them, while as many carry it.
TEST(ChosenPorts, AlikePortsAreToldApartByTheirPlace) {
  const std::vector<std::string> searched = {"Synth", "TLB-7", "TLB-7"};
  ChosenPair pair;
  pair.Remember(searched, 2, searched, 1);
  const struct {
    const char* name;
    std::vector<std::string> now;
    bool found;
    PairIndexes at;
  } rows[] = {
      {"as at the search", searched, true, {2, 1}},
      {"a port added before them", {"Other", "Synth", "TLB-7", "TLB-7"}, true, {3, 2}},
      {"another removed", {"TLB-7", "TLB-7"}, true, {1, 0}},
      {"a third alike port", {"TLB-7", "Synth", "TLB-7", "TLB-7"}, false, {}},
      {"one of them gone", {"Synth", "TLB-7"}, false, {}},
  };
  for (const auto& row : rows) {
    PairIndexes at;
    EXPECT_EQ(pair.FindIn(row.now, row.now, &at), row.found) << row.name;
    if (!row.found) continue;
    EXPECT_EQ(at.output, row.at.output) << row.name;
    EXPECT_EQ(at.input, row.at.input) << row.name;
  }
  pair.Remember(searched, 3, searched, 1);  // no such position
  EXPECT_FALSE(pair.IsKnown());
}

}  // namespace
