// The main window on the headless framework: title, system menu and About
// box, painting when minimised, device discovery against port sets with the
// enable rule, and what closing the window does to the threads and ports.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "sim/device_faults.h"
#include "ui/updater_dlg.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kFound[] = "Device found. \r\nReady for update.";
constexpr char kMultiple[] = "Multiple devices found. \r\nConnect only one device.";
constexpr char kNoDevice[] = "No device found.";

TEST(MainWindow, TitleCarriesTheInstanceNumberAboveOne) {
  const struct {
    int instance;
    const char* title;
  } rows[] = {{1, "YAVO TLB-7 System v1.10 Updater"}, {3, "YAVO TLB-7 System v1.10 Updater (3)"}};
  for (const auto& row : rows) {
    HarnessOptions options;
    options.instanceNumber = row.instance;
    UpdaterHarness harness(options);
    harness.Open();
    EXPECT_EQ(harness.Title(), row.title);
    EXPECT_EQ(harness.Control(IDC_PROGRESS).rangeUpper, 100);
  }
}

TEST(MainWindow, AboutItemIsAppendedLastAfterASeparatorAndOpensTheAboutBox) {
  UpdaterHarness harness;
  harness.Open();
  auto menu = headless::SystemMenu(harness.Dialog());
  ASSERT_EQ(menu.size(), 3u);  // "Open Log Folder" follows (update_log_test.cpp)
  EXPECT_EQ(menu[0].flags, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(menu[1].flags, static_cast<UINT>(MF_STRING));
  EXPECT_EQ(menu[1].id, 0x0010u);
  EXPECT_EQ(menu[1].text, "About YAVO TLB-7 Firmware Updater(&A)...");

  headless::PostMessage(harness.Dialog(), WM_SYSCOMMAND, 0x0010, 0);
  HWND about = headless::WaitForDialog(IDD_ABOUTBOX, 20000);
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(harness.WaitFor([&] { return headless::Control(about, IDC_ABOUT_EDIT).text != ""; }));
  EXPECT_EQ(headless::Control(about, IDC_ABOUT_EDIT).text, "YAVO TLB-7 System v1.10 Updater");
  EXPECT_EQ(headless::DialogTitle(about), "About YAVO TLB-7 Firmware Updater");
  headless::Click(about, IDOK);
  ASSERT_TRUE(harness.WaitFor([] { return headless::FindDialog(IDD_ABOUTBOX) == nullptr; }));
  EXPECT_TRUE(harness.IsOpen());
}

TEST(MainWindow, MissingAboutTextAddsNeitherItemNorSeparator) {
  compat::HideString(IDS_ABOUTBOX, true);
  {
    UpdaterHarness harness;
    harness.Open();
    EXPECT_TRUE(headless::SystemMenu(harness.Dialog()).empty());
  }
  compat::HideString(IDS_ABOUTBOX, false);
}

TEST(MainWindow, OkCommandRunsExecuteAndDoesNotCloseTheDialog) {
  HarnessOptions options;
  options.deviceFaults = "silent";
  options.clockFactor = 200;
  UpdaterHarness harness(options);
  harness.Open();
  harness.Click(IDOK);  // Enter on Execute
  ASSERT_TRUE(harness.WaitFor([&] { return !harness.Enabled(IDC_EXECUTE); }));
  EXPECT_TRUE(harness.IsOpen());
  EXPECT_NE(headless::FindDialog(IDD_UPDATER_DIALOG), nullptr);
  ASSERT_TRUE(harness.WaitUntilIdle());
}

TEST(MainWindow, MinimisedWindowDrawsItsIconCentred) {
  UpdaterHarness harness;
  harness.Open();
  headless::SetClientSize(harness.Dialog(), 101, 50);
  headless::SetIconic(harness.Dialog(), true);
  headless::PostMessage(harness.Dialog(), WM_PAINT, 0, 0);
  ASSERT_TRUE(harness.WaitFor([] { return headless::PaintLog().size() >= 4; }));
  // (101 - 32 + 1) / 2 = 35, (50 - 32 + 1) / 2 = 9
  EXPECT_EQ(headless::PaintLog(),
            (std::vector<std::string>{"begin", "erase hdc=56320 lparam=0", "icon x=35 y=9", "end"}));
}

struct DiscoveryRow {
  const char* name;
  const char* ports;
  int instance;
  const char* banner;
  bool buttonsEnabled;  // Execute and Version Check after discovery and the enable rule
  int outSelection;
  int inSelection;
};

class Discovery : public ::testing::TestWithParam<DiscoveryRow> {};

TEST_P(Discovery, BannerButtonsAndSelections) {
  const DiscoveryRow& row = GetParam();
  HarnessOptions options;
  options.ports = row.ports;
  options.instanceNumber = row.instance;
  UpdaterHarness harness(options);
  harness.Open();
  EXPECT_EQ(harness.Text(IDC_DEVICE_BANNER), row.banner);
  EXPECT_EQ(harness.Enabled(IDC_EXECUTE), row.buttonsEnabled);
  EXPECT_EQ(harness.Enabled(IDC_VERSION_CHECK), row.buttonsEnabled);
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
  EXPECT_EQ(harness.Control(IDC_MIDI_OUT_LIST).curSel, row.outSelection);
  EXPECT_EQ(harness.Control(IDC_MIDI_IN_LIST).curSel, row.inSelection);
  EXPECT_FALSE(harness.Control(IDC_MIDI_OUT_LIST).visible);
  EXPECT_FALSE(harness.Control(IDC_MIDI_IN_LIST).visible);
}

INSTANTIATE_TEST_SUITE_P(
    PortSets, Discovery,
    ::testing::Values(
        // Another maker's output first: the device's entries are selected.
        DiscoveryRow{"DefaultDevice", "", 1, kFound, true, 2, 1},
        DiscoveryRow{"TwoDevices", "devices=2", 1, kMultiple, false, -1, -1},
        // No ports at all: the enable rule (no input) disables both.
        DiscoveryRow{"NoPorts", "none", 1, kNoDevice, false, -1, -1},
        // Output count 1, input count 0: nothing found, buttons as they were.
        DiscoveryRow{"OnlyTheOutputPort", "only-out;names-in=Other In", 1, kNoDevice, true, -1, -1},
        // Found, but the host's only output: the enable rule disables both.
        DiscoveryRow{"HostWithOneOutput", "single-out", 1, kFound, false, 0, 1},
        // Instance 2 looks only for numbered names.
        DiscoveryRow{"Instance2IgnoresUnnumbered", "", 2, kNoDevice, true, -1, -1},
        DiscoveryRow{"Instance2FindsDevice2", "number=2", 2, kFound, true, 2, 1},
        // Instance 1's patterns carry no number, so they match numbered names too.
        DiscoveryRow{"Instance1FindsNumberedDevice", "number=2", 1, kFound, true, 2, 1},
        DiscoveryRow{"DevicesNumbered2And3ForInstance3", "devices=2;number=2", 3, kFound, true, 4, 3},
        // Letter case differs: no match.
        DiscoveryRow{"CaseSensitive", "devices=0;names-out=A,midiout2 (yavo tlb-7);names-in=midiin2 (yavo tlb-7)", 1,
                     kNoDevice, true, -1, -1},
        // One entry holding both port patterns counts twice: output count 2.
        DiscoveryRow{"EntryCountsForBothPairs",
                     "devices=0;names-out=A,MIDIIN2 MIDIOUT2 YAVO TLB-7;names-in=MIDIIN2 (YAVO TLB-7)", 1, kNoDevice,
                     true, -1, -1}),
    [](const ::testing::TestParamInfo<DiscoveryRow>& info) { return std::string(info.param.name); });

// Port sets whose names match no pair of the name rule: the window asks the
// ports whose names carry "TLB-7" (and "(n)" for copy n) who they are, and
// counts the pairs that answer as a TLB-7 as the name rule counts names.
struct AskingRow {
  const char* name;
  const char* ports;
  int instance;
  int foreignDevice;  // this device answers as another model; -1: none
  int silentDevice;   // this device never answers; -1: none
  const char* banner;
  bool buttonsEnabled;
  int outSelection;
  int inSelection;
};

class DiscoveryByAsking : public ::testing::TestWithParam<AskingRow> {};

// The ports the driver's call log shows opened, by kind ("midiOutOpen" or "midiInOpen").
std::vector<size_t> OpenedPorts(const std::string& call) {
  std::vector<size_t> opened;
  std::istringstream log(compat::VirtualMidi().Faults().Log());
  std::string line;
  while (std::getline(log, line)) {
    if (line.compare(0, call.size() + 1, call + " ") == 0) opened.push_back(std::stoul(line.substr(call.size() + 1)));
  }
  return opened;
}

TEST_P(DiscoveryByAsking, OnlyTheDevicesPortsAreAskedAndTheAnsweringPairIsChosen) {
  const AskingRow& row = GetParam();
  HarnessOptions options;
  options.ports = row.ports;
  options.instanceNumber = row.instance;
  UpdaterHarness harness(options);
  if (row.foreignDevice >= 0) harness.Device(static_cast<size_t>(row.foreignDevice))->SetModel(0x10);
  if (row.silentDevice >= 0) {
    sim::DeviceFaults silent;
    silent.silent = true;
    harness.Device(static_cast<size_t>(row.silentDevice))->SetFaults(silent);
  }
  harness.Open();
  EXPECT_EQ(harness.Text(IDC_DEVICE_BANNER), row.banner);
  EXPECT_EQ(harness.Enabled(IDC_EXECUTE), row.buttonsEnabled);
  EXPECT_EQ(harness.Control(IDC_MIDI_OUT_LIST).curSel, row.outSelection);
  EXPECT_EQ(harness.Control(IDC_MIDI_IN_LIST).curSel, row.inSelection);

  // No port whose name is not the device's is opened, so none receives anything.
  const std::string number = row.instance > 1 ? "(" + std::to_string(row.instance) + ")" : "TLB-7";
  const struct {
    const char* call;
    int list;
  } kinds[] = {{"midiOutOpen", IDC_MIDI_OUT_LIST}, {"midiInOpen", IDC_MIDI_IN_LIST}};
  for (const auto& kind : kinds) {
    const std::vector<std::string> names = harness.Control(kind.list).items;
    for (size_t port : OpenedPorts(kind.call)) {
      ASSERT_LT(port, names.size()) << kind.call;
      EXPECT_NE(names[port].find("TLB-7"), std::string::npos) << kind.call << " " << names[port];
      EXPECT_NE(names[port].find(number), std::string::npos) << kind.call << " " << names[port];
    }
  }
  // The devices were asked who they are, and nothing else.
  for (size_t index = 0; harness.Device(index) != nullptr; ++index) {
    const sim::DeviceLog& log = harness.Device(index)->Log();
    size_t received = 0;
    for (const sim::DeviceLogEntry& entry : log.Entries()) received += entry.direction == sim::LogDirection::kReceived;
    EXPECT_EQ(received, log.Count(sim::LogDirection::kReceived, sim::MessageKind::kIdentityRequest)) << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    PortSets, DiscoveryByAsking,
    ::testing::Values(
        AskingRow{"MacOsNames", "names=macos", 1, -1, -1, kFound, true, 2, 1},
        // The sequencer's own through port beside the device: never opened.
        AskingRow{"LinuxNamesWithMidiThrough",
                  "names=linux;names-out=Midi Through Port-0;names-in=Midi Through Port-0", 1, -1, -1, kFound, true,
                  2, 2},
        AskingRow{"OtherMakersPortsFirst", "names=macos;names-out=Other Synth,Virtual Synth;names-in=Other Synth", 1,
                  -1, -1, kFound, true, 3, 2},
        AskingRow{"TwoDevices", "devices=2;names=macos", 1, -1, -1, kMultiple, false, -1, -1},
        // Carries "TLB-7" in its names but answers as another model.
        AskingRow{"ForeignModelAlone", "names=linux", 1, 0, -1, kNoDevice, true, -1, -1},
        AskingRow{"ForeignModelBesideATlb7", "devices=2;names=macos", 1, 0, -1, kFound, true, 4, 3},
        AskingRow{"SilentTlb7", "names=macos", 1, -1, 0, kNoDevice, true, -1, -1},
        AskingRow{"SilentBesideAnAnsweringTlb7", "devices=2;names=linux", 1, -1, 0, kFound, true, 4, 3},
        // Copy 2 asks only names that carry "(2)"; copy 1 asks them all.
        AskingRow{"NumberedInstance2", "devices=2;names=numbered", 2, -1, -1, kFound, true, 4, 3},
        AskingRow{"NumberedInstance1", "devices=2;names=numbered", 1, -1, -1, kMultiple, false, -1, -1},
        // A system that does not number names: a numbered copy asks nothing.
        AskingRow{"UnnumberedNamesInstance2", "devices=2;names=macos", 2, -1, -1, kNoDevice, true, -1, -1}),
    [](const ::testing::TestParamInfo<AskingRow>& info) { return std::string(info.param.name); });

TEST(MainWindow, RescanAfterUnplugFindsNothingAndKeepsTheButtons) {
  UpdaterHarness harness;
  harness.Open();
  ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
  std::string error;
  ASSERT_TRUE(compat::VirtualMidi().Configure("devices=0;names-out=A,B;names-in=C", &error)) << error;
  headless::ClearChangeLog();
  harness.Click(IDC_RESCAN_DEVICE);
  ASSERT_TRUE(harness.WaitForText(IDC_DEVICE_BANNER, kNoDevice));
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Control(IDC_PROGRESS).pos == 0; }));
  EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
  EXPECT_TRUE(harness.Enabled(IDC_VERSION_CHECK));
  EXPECT_EQ(harness.Control(IDC_MIDI_OUT_LIST).curSel, -1);
  EXPECT_EQ(harness.Control(IDC_MIDI_IN_LIST).curSel, -1);
  EXPECT_EQ(harness.Control(IDC_MIDI_OUT_LIST).items, (std::vector<std::string>{"A", "B"}));

  // Rescan applies the enable rule too: one output left.
  ASSERT_TRUE(compat::VirtualMidi().Configure("single-out", &error)) << error;
  harness.Click(IDC_RESCAN_DEVICE);
  ASSERT_TRUE(harness.WaitForText(IDC_DEVICE_BANNER, kFound));
  ASSERT_TRUE(harness.WaitFor([&] { return !harness.Enabled(IDC_VERSION_CHECK); }));
  EXPECT_FALSE(harness.Enabled(IDC_EXECUTE));
}

TEST(MainWindow, RescanClearsTheProgressDisplayInOrder) {
  UpdaterHarness harness;
  harness.Open();
  headless::ClearChangeLog();
  harness.Click(IDC_RESCAN_DEVICE);
  // Lists (1 + 3 + 1 + 2), both buttons, both selections, banner, then 4 more.
  ASSERT_TRUE(harness.WaitFor([] { return headless::ChangeLog().size() >= 16; }));
  auto log = headless::ChangeLog();
  // After the lists and the banner: bar to 0, step counter, status line, bar again.
  std::vector<std::string> tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"1002 pos=0", "1006 text=", "1003 text=", "1002 pos=0"}));
}

TEST(MainWindow, ClosingDuringAProcedureStopsThePumpAndTheWorkerSilently) {
  HarnessOptions options;
  options.deviceFaults = "silent";
  options.clockFactor = 50;
  UpdaterHarness harness(options);
  harness.Open();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Text(IDC_STEP_COUNTER) == "0/2"; }));
  auto& faults = compat::VirtualMidi().Faults();
  faults.ClearRecord();
  harness.Close();  // returns only when DoModal has returned
  EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
  EXPECT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }));
  // Output port closed before the input port.
  std::string log = faults.Log();
  size_t outClose = log.find("midiOutClose");
  size_t inClose = log.find("midiInClose");
  ASSERT_NE(outClose, std::string::npos) << log;
  ASSERT_NE(inClose, std::string::npos) << log;
  EXPECT_LT(outClose, inClose) << log;
}

}  // namespace
