// Start and end of the test winmm.dll, which stands in for Wine's own when
// the updater runs with WINEDLLOVERRIDES=winmm=n and this DLL beside it.
// Loading the DLL builds the process's virtual MIDI driver from two
// environment variables; the midi*/time* exports are sim/winmm_face.cpp.
//
//   TLB7_VMIDI         the port-set text of sim/port_config.cpp with the device
//                      items of sim/device_options.h, e.g. "devices=2",
//                      "single-out", "fault=drop-ack:17;flash=/tmp/f.bin",
//                      plus one item of this DLL:
//                      log=PATH  the device's log, written after every Finish
//                                Update and when the process ends.
//                      times=PATH  the moments of an update for the benchmark
//                                (update_moments.h), written once the status
//                                line shows the completion text.
//                      Unset or empty: the default port set with one device.
//   TLB7_VMIDI_IMAGES  folder of 142.bin, 144.bin and device_main_100.bin, the
//                      BOOT, UPDATER and MAIN images a new device holds;
//                      default: the image folder of the build that made the DLL.
// With several devices, the second and later ones keep their flash and log in
// PATH.<n>, n being the device's number. Paths may be Unix paths.
// A text the driver refuses is reported on stderr and leaves the host with no
// MIDI ports at all, so a scenario with a wrong text cannot pass by chance.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/device_options.h"
#include "sim/factory_flash.h"
#include "sim/winmm_face.h"
#include "tests/e2e/winmm/recorded_tlb7.h"

namespace {

// Built while the DLL loads, read by the device workers and at process end.
std::vector<e2e::RecordedTlb7*> g_devices;

void Complain(const std::string& what) {
  std::string line = "winmm.dll (test driver): " + what + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  OutputDebugStringA(line.c_str());
}

std::string Environment(const char* name) {
  char value[4096];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) return std::string();
  return std::string(value, length);
}

// Unix paths name files through Wine's mapping of the Unix root; anything
// else is taken as a Windows path.
std::string HostPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  typedef WCHAR*(CDECL * DosFileName)(const char*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  DosFileName dosName =
      kernel != nullptr ? reinterpret_cast<DosFileName>(GetProcAddress(kernel, "wine_get_dos_file_name")) : nullptr;
  if (dosName == nullptr) return path;
  WCHAR* wide = dosName(path.c_str());
  if (wide == nullptr) return path;
  char narrow[MAX_PATH * 2];
  int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  HeapFree(GetProcessHeap(), 0, wide);
  return length > 0 ? std::string(narrow) : path;
}

std::string ImageFolder() {
  std::string folder = Environment("TLB7_VMIDI_IMAGES");
#ifdef TLB7_IMAGE_DIR
  if (folder.empty()) folder = TLB7_IMAGE_DIR;
#endif
  return HostPath(folder);
}

void Preload(sim::VirtualTlb7* device) {
  struct Image {
    const char* file;
    sim::FlashRegion region;
  };
  static const Image kImages[] = {
      {"142.bin", sim::kBootRegion}, {"144.bin", sim::kUpdaterRegion}, {"device_main_100.bin", sim::kMainRegion}};
  const std::string folder = ImageFolder();
  for (const Image& image : kImages) {
    std::string path = folder + "\\" + image.file;
    if (!e2e::PreloadImage(device, path, image.region.start, image.region.size)) {
      Complain("cannot preload " + path + " (the device keeps its stand-in " + image.region.label + " image)");
    }
  }
}

std::string ForDevice(const std::string& path, int index, int number) {
  return HostPath(index == 0 ? path : path + "." + std::to_string(number));
}

std::unique_ptr<sim::Endpoint> MakeDevice(const sim::DeviceSlot& slot) {
  const int index = static_cast<int>(g_devices.size());
  auto device = std::make_unique<sim::VirtualTlb7>();
  Preload(device.get());  // before the options: a kept flash file wins
  std::vector<std::pair<std::string, std::string>> options;
  std::string logPath;
  std::unique_ptr<e2e::UpdateMoments> moments;
  for (const auto& option : slot.options) {
    if (option.first == "log") {
      logPath = ForDevice(option.second, index, slot.number);
    } else if (option.first == "times") {
      moments = std::make_unique<e2e::UpdateMoments>(ForDevice(option.second, index, slot.number));
    } else if (option.first == "flash") {
      options.emplace_back(option.first, ForDevice(option.second, index, slot.number));
    } else {
      options.push_back(option);
    }
  }
  std::string error;
  if (!sim::ApplyDeviceOptions(options, device.get(), &error)) {
    Complain("TLB7_VMIDI: " + error + "; nothing answers on device " + std::to_string(slot.number) + "'s ports");
    return nullptr;
  }
  if (slot.unplug) device->SetUnplugListener(slot.unplug);
  auto recorded = std::make_unique<e2e::RecordedTlb7>(std::move(device), logPath, std::move(moments));
  g_devices.push_back(recorded.get());
  return recorded;
}

void SetUpDriver() {
  sim::VirtualDriver& driver = sim::ProcessDriver();
  driver.SetEndpointFactory(MakeDevice);
  const std::string text = Environment("TLB7_VMIDI");
  std::string error;
  if (!driver.Configure(text, &error)) {
    Complain("TLB7_VMIDI=\"" + text + "\" refused: " + error + "; the host has no MIDI ports");
    driver.Configure("none");
  }
}

// At process end the other threads are gone already; a device worker stopped
// in the middle of a log append would leave the log's lock taken, but it holds
// it only for the append itself.
void WriteLogs() {
  for (e2e::RecordedTlb7* device : g_devices) {
    device->WriteLog();
    if (device->Moments() != nullptr) device->Moments()->WriteIfPending();
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The device workers started here begin to run once loading is over; the
  // driver itself is never torn down (see sim/winmm_face.h).
  if (reason == DLL_PROCESS_ATTACH) SetUpDriver();
  if (reason == DLL_PROCESS_DETACH) WriteLogs();
  return TRUE;
}
