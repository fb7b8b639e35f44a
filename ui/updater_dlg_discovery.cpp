// Device discovery: the host's MIDI devices are listed in the two hidden
// lists, and the device is the one output entry and one input entry whose
// names carry a port pattern and the device pattern of the same pair. Where
// the names match no device, the session asks the ports whose names carry
// the device's (a system that names them otherwise); the devices that
// answer are counted as the names would have been, each one once, and the
// pair taken is the found device's update pair.
#include "ui/updater_dlg.h"

#include "ui/instance_name.h"
#include "ui/window_log.h"
#include "ui/window_texts.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Port patterns 0 and 1, then device patterns 0 and 1.
const char* const g_discoveryNames[4] = {"MIDIIN2", "MIDIOUT2", "YAVO TLB-7", "YAVO TLB-7"};

std::string Pattern(const char* entry, int instanceNumber) {
  char text[64];
  if (instanceNumber == 1)
    std::snprintf(text, sizeof text, "%s", entry);
  else
    std::snprintf(text, sizeof text, "%s (%d)", entry, instanceNumber);
  return text;
}

// Adds 1 for each pattern pair an entry satisfies; the position is that of
// the last matching entry.
void CountMatches(CComboBox& list, const std::string ports[2], const std::string devices[2], int32_t* count,
                  int32_t* position) {
  int entries = list.GetCount();
  for (int i = 0; i < entries; ++i) {
    CString text;
    list.GetLBText(i, text);
    for (int c = 0; c < 2; ++c) {
      if (std::strstr(text, ports[c].c_str()) != nullptr && std::strstr(text, devices[c].c_str()) != nullptr) {
        ++*count;
        *position = i;
      }
    }
  }
}

}  // namespace

void CKv3UpdatorDlg::DiscoverDevice() {
  const std::vector<std::string> outputs = m_session.OutputDeviceNames();
  const std::vector<std::string> inputs = m_session.InputDeviceNames();
  m_midiOutList.ResetContent();
  for (const std::string& name : outputs) m_midiOutList.AddString(name.c_str());
  m_midiInList.ResetContent();
  for (const std::string& name : inputs) m_midiInList.AddString(name.c_str());

  int instanceNumber = CurrentInstanceNumber();
  const std::string ports[2] = {Pattern(g_discoveryNames[0], instanceNumber),
                                Pattern(g_discoveryNames[1], instanceNumber)};
  const std::string devices[2] = {Pattern(g_discoveryNames[2], instanceNumber),
                                  Pattern(g_discoveryNames[3], instanceNumber)};
  int32_t outCount = 0, outPosition = 0, inCount = 0, inPosition = 0;
  CountMatches(m_midiOutList, ports, devices, &outCount, &outPosition);
  CountMatches(m_midiInList, ports, devices, &inCount, &inPosition);
  LogDiscovery(m_midiInList, m_midiOutList, ports, devices, inCount, inPosition, outCount, outPosition);

  const bool namesDecide = (outCount == 1 && inCount == 1) || (outCount >= 2 && inCount >= 2);
  if (!namesDecide) {
    const ProbeResult answers = m_session.AskForDevice(outputs, inputs, instanceNumber);
    outCount = answers.outCount;
    outPosition = answers.outPosition;
    inCount = answers.inCount;
    inPosition = answers.inPosition;
  }

  if (outCount == 1 && inCount == 1) {
    m_session.RememberChosenPair(static_cast<UINT>(outPosition), static_cast<UINT>(inPosition));
    m_execute.EnableWindow(TRUE);
    m_versionCheck.EnableWindow(TRUE);
    m_midiOutList.SetCurSel(outPosition);
    m_midiInList.SetCurSel(inPosition);
    m_deviceBanner.SetWindowText(kBannerDeviceFound);
  } else if (outCount >= 2 && inCount >= 2) {
    m_session.ForgetChosenPair();
    m_execute.EnableWindow(FALSE);
    m_versionCheck.EnableWindow(FALSE);
    m_deviceBanner.SetWindowText(kBannerMultipleDevices);
  } else {
    m_session.ForgetChosenPair();
    m_deviceBanner.SetWindowText(kBannerNoDevice);
  }
}

void CKv3UpdatorDlg::OnRescanDevice() {
  if (m_session.IsStopping()) return;
  DiscoverDevice();
  m_progress.SetPos(0);
  ClearProgress();
  ApplyEnableRule();
}
