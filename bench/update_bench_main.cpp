// One measured update, in a process of its own, printed as key=value lines.
//
//   tlb7_update_bench update [--ports TEXT] [--start-at NS] [--namespace DIR]
//     A copy of the updater as the product runs it: the application object
//     claims its instance slot, the main window opens on the headless
//     framework, and this program then puts a virtual TLB-7 numbered as the
//     slot behind the ports (TEXT adds the link and device timing), rescans,
//     waits until the monotonic clock reads NS (to start several copies
//     together), clicks Execute and times the update until the status line
//     says it is complete. It checks that the device's MAIN region holds
//     image 143, reports the phases and the peak resident memory.
//   tlb7_update_bench floor [--ports TEXT]
//     The same messages over the same bus and device, sent by a bare loop
//     (floor_loop.h).
//     With --sysex-limit N the procedures read as if the platform carried
//     SysEx of at most N bytes (4096: the web build's read sizes); an update
//     that reads MAIN back reports verify_ms, the time its status line says
//     "Verifying Flash memory.".
//   Either with --system-timer windows|holds-ignored: sleeps and time-outs
//     end on the ticks of the Windows system timer model
//     (compat/system_timer.h); the floor has none, so only the updater feels it.
//
// Output: ok=1 or ok=0 with failure=..., then the figures in milliseconds
// (total_ms, begin_ms, erase_ms, write_ms) and the peak resident memory
// (vmhwm_kib); an update adds slot=, start_ns= and end_ns= (steady clock at
// the click and at completion).
#include "app/updater_app.h"
#include "bench/bench_bus.h"
#include "bench/floor_loop.h"
#include "bench/update_messages.h"
#include "compat/kernel.h"
#include "compat/shell.h"
#include "compat/system_timer.h"
#include "framework/headless/headless_ui.h"
#include "ui/resource.h"
#include "update/carried_sizes.h"
#include "update/firmware_images.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

CKv3UpdatorApp theApp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kModel = sim::VirtualTlb7::kDefaultModel;
constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainSize = 0x19A000;
constexpr int kBlocks = 820;
constexpr char kCompleted[] = "Version update completed.";
constexpr char kVerifying[] = "Verifying Flash memory.";
constexpr int kUpdateLimitMs = 3 * 60 * 1000;

struct Options {
  std::string mode;
  std::string ports;
  long long startAtNs = 0;  // steady clock (CLOCK_MONOTONIC); 0: at once
  std::string objectNamespace;
  compat::SystemTimer timer = compat::SystemTimer::kPrecise;
  uint32_t sysExLimit = 0;  // 0: the platform's own
};

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

long long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  if (argc < 2) return false;
  options->mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--ports") {
      options->ports = value;
    } else if (key == "--start-at") {
      options->startAtNs = std::atoll(value.c_str());
    } else if (key == "--namespace") {
      options->objectNamespace = value;
    } else if (key == "--sysex-limit") {
      options->sysExLimit = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "--system-timer" && value == "windows") {
      options->timer = compat::SystemTimer::kWindows;
    } else if (key == "--system-timer" && value == "holds-ignored") {
      options->timer = compat::SystemTimer::kHoldsIgnored;
    } else {
      return false;
    }
  }
  return (argc % 2) == 0 && (options->mode == "update" || options->mode == "floor");
}

void PrintFailure(const std::string& why) {
  std::printf("ok=0\nfailure=%s\n", why.c_str());
  std::fflush(stdout);
}

bool MainRegionHoldsImage143(const sim::VirtualTlb7& device) {
  ImageView image = FindImage(143);
  if (image.data == nullptr || image.size != static_cast<int32_t>(kMainSize)) return false;
  std::vector<uint8_t> flash = device.ReadFlash(kMainAddress, kMainSize);
  return flash.size() == kMainSize && std::equal(flash.begin(), flash.end(), image.data);
}

int RunFloor(const Options& options) {
  std::string error;
  if (!ConfigureBenchBus(options.ports, &error)) {
    PrintFailure("ports: " + error);
    return 1;
  }
  std::vector<UpdateMessage> messages = BuildUpdateMessages(kModel);
  if (messages.empty()) {
    PrintFailure("image 143 is not in the build");
    return 1;
  }
  FloorResult result = RunFloorLoop(messages);
  if (!result.ok) {
    PrintFailure(result.failure);
    return 1;
  }
  sim::VirtualTlb7* device = BenchDevice();
  if (device == nullptr || !device->WaitIdle() || !MainRegionHoldsImage143(*device)) {
    PrintFailure("the device's MAIN region does not hold image 143");
    return 1;
  }
  std::printf(
      "ok=1\ntotal_ms=%.3f\nbegin_ms=%.3f\nerase_ms=%.3f\nwrite_ms=%.3f\nbytes=%llu\nmessages=%zu\nvmhwm_kib=%lld\n",
      result.totalMs, result.beginMs, result.eraseMs, result.writeMs,
      static_cast<unsigned long long>(TotalBytes(messages)), messages.size(), PeakResidentKiB());
  std::fflush(stdout);
  return 0;
}

// What the driving thread saw of one update.
struct UpdateSeen {
  std::string failure;  // empty on success
  int slot = 0;
  double totalMs = 0;
  double beginMs = 0;  // Execute to step 1/2: identification, Begin Update, the pause
  double eraseMs = 0;  // 1/2 to 2/2
  double writeMs = 0;  // 2/2 to the completion text
  long long startNs = 0;  // steady clock at the click and at the completion text
  long long endNs = 0;
  double verifyMs = 0;  // the status line's time on "Verifying Flash memory."
};

std::string StatusLine(HWND window) { return headless::Control(window, IDC_STATUS_LINE).text; }

// Runs on its own thread while the application's DoModal runs on the main one.
void DriveUpdate(const Options& options, std::atomic<bool>* appEnded, UpdateSeen* seen) {
  HWND window = nullptr;
  while (!*appEnded && window == nullptr) window = headless::WaitForDialog(IDD_UPDATER_DIALOG, 100);
  if (window == nullptr) {
    seen->failure = "the main window did not open";
    return;
  }
  // OnInitDialog sets the title last.
  headless::WaitFor([&] { return !headless::DialogTitle(window).empty(); }, 20000);
  seen->slot = theApp.GetInstanceNumber();
  std::string error;
  if (!ConfigureBenchBus(options.ports + ";number=" + std::to_string(seen->slot), &error)) {
    seen->failure = "ports: " + error;
    headless::Close(window);
    return;
  }
  headless::Click(window, IDC_RESCAN_DEVICE);
  if (!headless::WaitFor([&] { return headless::Control(window, IDC_EXECUTE).enabled; }, 20000)) {
    seen->failure = "no device found for slot " + std::to_string(seen->slot);
    headless::Close(window);
    return;
  }
  if (options.startAtNs > 0) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(options.startAtNs)));
  }

  const Clock::time_point start = Clock::now();
  Clock::time_point eraseStart{};
  Clock::time_point writeStart{};
  Clock::time_point end{};
  Clock::time_point verifyStart{};
  Clock::time_point verifyEnd{};
  headless::Click(window, IDC_EXECUTE);
  // Re-checked on every control change: the step counter marks the phases.
  bool finished = headless::WaitFor(
      [&] {
        const Clock::time_point now = Clock::now();
        if (eraseStart == Clock::time_point{} || writeStart == Clock::time_point{}) {
          std::string step = headless::Control(window, IDC_STEP_COUNTER).text;
          // The erase can pass between two looks: then both phases start here.
          if ((step == "1/2" || step == "2/2") && eraseStart == Clock::time_point{}) eraseStart = now;
          if (step == "2/2" && writeStart == Clock::time_point{}) writeStart = now;
        }
        if (!headless::MessageBoxes().empty()) return true;
        const std::string status = StatusLine(window);
        if (status == kVerifying) {
          if (verifyStart == Clock::time_point{}) verifyStart = now;
        } else if (verifyStart != Clock::time_point{} && verifyEnd == Clock::time_point{}) {
          verifyEnd = now;
        }
        if (status == kCompleted) {
          end = now;
          return true;
        }
        return false;
      },
      kUpdateLimitMs);

  if (!headless::MessageBoxes().empty()) {
    seen->failure = "error box: " + headless::MessageBoxes().front().text;
  } else if (!finished || end == Clock::time_point{}) {
    seen->failure = "the update did not complete";
  } else if (eraseStart == Clock::time_point{} || writeStart == Clock::time_point{}) {
    seen->failure = "the step counter skipped a step";
  } else {
    seen->startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    seen->endNs = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    seen->totalMs = Milliseconds(end - start);
    seen->beginMs = Milliseconds(eraseStart - start);
    seen->eraseMs = Milliseconds(writeStart - eraseStart);
    seen->writeMs = Milliseconds(end - writeStart);
    if (verifyEnd != Clock::time_point{}) seen->verifyMs = Milliseconds(verifyEnd - verifyStart);
    sim::VirtualTlb7* device = BenchDevice();
    if (device == nullptr || !device->WaitIdle() || !MainRegionHoldsImage143(*device)) {
      seen->failure = "the device's MAIN region does not hold image 143";
    } else if (device->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kWriteBlock) < kBlocks) {
      // More when a fault made the host send a block again, never fewer.
      seen->failure = "the device received fewer than 820 Write Blocks";
    }
  }
  headless::Close(window);
}

int RunUpdate(const Options& options) {
  std::string ownNamespace;  // made here, removed at the end
  if (!options.objectNamespace.empty()) {
    compat::SetObjectNamespace(options.objectNamespace.c_str());
  } else if (std::getenv("TLB7_COMPAT_NAMESPACE") == nullptr) {
    // Alone: a folder of its own, so no other copy on the machine takes slot 1.
    char pattern[] = "/tmp/tlb7-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) {
      ownNamespace = made;
      compat::SetObjectNamespace(made);
    }
  }
  // The program writes its update log as it ships, into a folder of this
  // run's; TLB7_BENCH_NO_LOG=1 measures it with no folder to write to.
  std::string logFolder;
  if (std::getenv("TLB7_BENCH_NO_LOG") == nullptr) {
    char pattern[] = "/tmp/tlb7-bench-log-XXXXXX";
    if (const char* made = mkdtemp(pattern)) {
      logFolder = made;
      compat::SetLocalAppDataFolder(std::filesystem::path(logFolder).wstring());
    }
  }
  std::atomic<bool> appEnded{false};
  UpdateSeen seen;
  std::thread driver([&] { DriveUpdate(options, &appEnded, &seen); });
  AfxWinMain();
  appEnded = true;
  driver.join();
  if (!logFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(logFolder, ignored);
  }
  if (!ownNamespace.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ownNamespace, ignored);
  }
  if (!seen.failure.empty()) {
    if (std::getenv("TLB7_BENCH_TRACE") != nullptr) {
      for (const std::string& change : headless::ChangeLog()) std::fprintf(stderr, "change: %s\n", change.c_str());
    }
    PrintFailure(seen.failure);
    return 1;
  }
  std::printf(
      "ok=1\nslot=%d\ntotal_ms=%.3f\nbegin_ms=%.3f\nerase_ms=%.3f\nwrite_ms=%.3f\nstart_ns=%lld\nend_ns=%lld\n"
      "verify_ms=%.3f\nvmhwm_kib=%lld\n",
      seen.slot, seen.totalMs, seen.beginMs, seen.eraseMs, seen.writeMs, seen.startNs, seen.endNs, seen.verifyMs,
      PeakResidentKiB());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s update|floor [--ports TEXT] [--start-at NS] [--namespace DIR] "
                 "[--system-timer windows|holds-ignored] [--sysex-limit N]\n",
                 argv[0]);
    return 2;
  }
  compat::SetSystemTimer(options.timer);
  SetTestSysExLimit(options.sysExLimit);
  return options.mode == "floor" ? RunFloor(options) : RunUpdate(options);
}
