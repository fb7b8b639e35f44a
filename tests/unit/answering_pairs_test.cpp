// Discovery by asking against devices that answer the Identity Request on
// one or both of their pairs, under the port names of each system: one
// device is found on its second pair, however many pairs answer, and a
// procedure then runs on that pair; two devices are several.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "session/answering_pairs.h"
#include "sim/port_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kFound[] = "Device found. \r\nReady for update.";
constexpr char kMultiple[] = "Multiple devices found. \r\nConnect only one device.";
// The probe gives each answer a second of product time: a slow clock keeps
// that window wide in real time, so a loaded machine's late thread is not a
// missing device.
constexpr double kProbeClockFactor = 4;

// Names of every system the guide lists, and "plain": both pairs named
// after the device, where only what the device answers tells them apart.
const char* const kNamings[] = {"windows", "wms", "macos", "linux", "numbered", "plain"};
// The first pair: silent, answering on its own input, answering on the second pair's input.
const char* const kFirstPairs[] = {"silent", "own-input", "second-input"};

// The second pair of the first device, as the port set lays it out.
sim::PortLayout::Device SecondPair(const std::string& ports) {
  sim::PortConfig config;
  std::string error;
  EXPECT_TRUE(sim::ParsePortConfig(ports, &config, &error)) << error;
  const sim::PortLayout layout = sim::LayOutPorts(config);
  return layout.devices.empty() ? sim::PortLayout::Device() : layout.devices.front();
}

void ExpectVersionReport(UpdaterHarness& harness) {
  ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK));
  const auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Version Information");
  EXPECT_NE(boxes[0].text.find("1.00 -> 1.10"), std::string::npos) << boxes[0].text;
}

TEST(AnsweringPairs, OneDeviceIsFoundOnItsSecondPairAndTwoAreSeveral) {
  for (const char* naming : kNamings) {
    for (const char* firstPair : kFirstPairs) {
      for (int devices : {1, 2}) {
        const std::string ports = "names=" + std::string(naming) + ";first-pair=" + firstPair +
                                  ";devices=" + std::to_string(devices);
        SCOPED_TRACE(ports);
        HarnessOptions options;
        options.ports = ports;
        options.clockFactor = kProbeClockFactor;
        UpdaterHarness harness(options);
        harness.Open();
        if (devices == 2) {
          EXPECT_EQ(harness.Text(IDC_DEVICE_BANNER), kMultiple);
          EXPECT_FALSE(harness.Enabled(IDC_EXECUTE));
          continue;
        }
        ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
        const sim::PortLayout::Device pair = SecondPair(ports);
        EXPECT_EQ(harness.Control(IDC_MIDI_OUT_LIST).curSel, static_cast<int>(pair.output));
        EXPECT_EQ(harness.Control(IDC_MIDI_IN_LIST).curSel, pair.input);
        ExpectVersionReport(harness);
      }
    }
  }
}

// Identity fields the device may choose, the manufacturer byte among them:
// found all the same, and the procedure accepts it too.
TEST(AnsweringPairs, AnyManufacturerAndIdentityFieldsAreATlb7) {
  const char* const rows[] = {
      "names=macos;manufacturer=41",
      "names=plain;first-pair=own-input;manufacturer=00",
      "names=linux;first-pair=second-input;device-id=7F;family=01;member=0203;revision=00000001;model=6A",
      "names=wms;first-pair=own-input;manufacturer=7D;device-id=10",
  };
  for (const char* ports : rows) {
    SCOPED_TRACE(ports);
    HarnessOptions options;
    options.ports = ports;
    options.clockFactor = kProbeClockFactor;
    UpdaterHarness harness(options);
    harness.Open();
    ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
    const sim::PortLayout::Device pair = SecondPair(ports);
    EXPECT_EQ(harness.Control(IDC_MIDI_OUT_LIST).curSel, static_cast<int>(pair.output));
    EXPECT_EQ(harness.Control(IDC_MIDI_IN_LIST).curSel, pair.input);
    ExpectVersionReport(harness);
  }
}

// Both pairs answering, names that do not tell them apart: the update runs
// to its end on the pair the read found.
TEST(AnsweringPairs, UpdateCompletesOnThePairTheReadFound) {
  HarnessOptions options;
  options.ports = "names=plain;first-pair=own-input";
  options.clockFactor = kProbeClockFactor;
  UpdaterHarness harness(options);
  harness.Open();
  ASSERT_EQ(harness.Text(IDC_DEVICE_BANNER), kFound);
  ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE));
  EXPECT_TRUE(harness.Boxes().empty());
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "Version update completed.");
}

// The grouping itself, on names alone: which answers make how many devices,
// and whether the names show the second pair.
TEST(AnsweringPairs, NamesSplitIntoStemAndPortNumber) {
  const struct {
    const char* name;
    const char* stem;
    int number;
  } rows[] = {
      {"YAVO TLB-7 Port 2", "YAVO TLB-7 Port #", 2},
      {"YAVO TLB-7 MIDI 1", "YAVO TLB-7 MIDI #", 1},
      {"YAVO TLB-7 Port 2 (3)", "YAVO TLB-7 Port # (3)", 2},
      {"2- YAVO TLB-7 Port 1", "2- YAVO TLB-7 Port #", 1},
      {"YAVO TLB-7", "YAVO TLB-7", -1},  // "-7" is part of the name
      {"MIDIOUT2 (YAVO TLB-7)", "MIDIOUT2 (YAVO TLB-7)", -1},
      {"YAVO TLB-7 (2)", "YAVO TLB-7 (2)", -1},
      {"TLB-7 Port 1234", "TLB-7 Port 1234", -1},  // not a port number
      {"", "", -1},
  };
  for (const auto& row : rows) {
    const PortNameParts parts = SplitPortName(row.name);
    EXPECT_EQ(parts.stem, row.stem) << row.name;
    EXPECT_EQ(parts.number, row.number) << row.name;
  }
}

TEST(AnsweringPairs, AnswersGroupIntoDevices) {
  const std::vector<std::string> mac = {"Synth", "YAVO TLB-7 Port 1", "YAVO TLB-7 Port 2", "YAVO TLB-7 Port 1",
                                        "YAVO TLB-7 Port 2"};
  const std::vector<std::string> plain = {"YAVO TLB-7", "YAVO TLB-7", "YAVO TLB-7", "YAVO TLB-7"};
  const struct {
    const char* name;
    const std::vector<std::string>& names;  // outputs and inputs alike
    std::vector<IdentityAnswer> answers;
    size_t units;
    int devices;  // of the first unit
    bool namesDecide;
    size_t output, input;
  } rows[] = {
      {"both pairs on their own inputs", mac, {{1, 1, 0x69}, {2, 2, 0x69}}, 1, 1, true, 2, 2},
      {"the first pair on the second input", mac, {{1, 2, 0x69}, {2, 2, 0x69}}, 1, 1, true, 2, 2},
      {"only the second pair", mac, {{2, 2, 0x69}}, 1, 1, true, 2, 2},
      {"only a first pair", mac, {{1, 1, 0x69}}, 1, 1, false, 0, 0},
      {"two devices, every pair", mac, {{1, 1, 0x69}, {2, 2, 0x69}, {3, 3, 0x69}, {4, 4, 0x69}}, 1, 2, false, 0, 0},
      {"two devices, second pairs", mac, {{2, 2, 0x69}, {4, 4, 0x69}}, 1, 2, false, 0, 0},
      {"numbers that do not answer each other", mac, {{2, 1, 0x69}, {1, 2, 0x69}}, 1, 1, false, 0, 0},
      // Equal names without numbers merge nothing: each group is a unit.
      {"plain names, both pairs", plain, {{0, 0, 0x69}, {1, 1, 0x69}}, 2, 1, false, 0, 0},
      {"plain names, one group", plain, {{0, 1, 0x69}, {1, 1, 0x69}}, 1, 1, false, 0, 0},
  };
  for (const auto& row : rows) {
    const std::vector<AnsweringUnit> units = GroupAnswers(row.answers, row.names, row.names);
    ASSERT_EQ(units.size(), row.units) << row.name;
    EXPECT_EQ(units[0].devices, row.devices) << row.name;
    EXPECT_EQ(units[0].namesDecide, row.namesDecide) << row.name;
    if (row.namesDecide) {
      EXPECT_EQ(units[0].output, row.output) << row.name;
      EXPECT_EQ(units[0].input, row.input) << row.name;
    }
  }
}

}  // namespace
