// CMidiOutBank (see midi_out_bank.h).
#include "dormant/midi_out_bank.h"

namespace {

constexpr BYTE kControlChange = 0xB0;
constexpr BYTE kAllNotesOffController = 0x7B;

}  // namespace

CMidiOutBank::CMidiOutBank() {
  m_deviceCount = m_ports[0].GetDeviceCount();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    m_devices[slot] = kNoDevice;
    m_muted[slot] = 0;
  }
}

int CMidiOutBank::OpenAll() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (m_devices[slot] == kNoDevice) continue;
    // Slots opened before a failure stay open; the caller learns only that one failed.
    if (m_ports[slot].Open(static_cast<UINT>(m_devices[slot])) == 0) return 0;
  }
  return 1;
}

int CMidiOutBank::CloseAll() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (m_devices[slot] != kNoDevice) m_ports[slot].Close();
  }
  return 1;
}

int CMidiOutBank::SendLong(int slot, MIDIHDR* header) {
  if (IsMuted(slot)) return 1;
  return m_ports[slot].SendLong(header);
}

int CMidiOutBank::SendShort(int slot, DWORD message) {
  if (IsMuted(slot)) return 1;
  return m_ports[slot].SendShort(message);
}

int CMidiOutBank::SendShort(int slot, BYTE status, BYTE data1, BYTE data2) {
  if (IsMuted(slot)) return 1;
  return m_ports[slot].SendShort(status, data1, data2);
}

void CMidiOutBank::AllNotesOff(int slot, int channel) {
  CMidiOutPort& port = m_ports[slot];
  if (channel < kAllChannels) {
    port.SendShort(static_cast<BYTE>(kControlChange | channel), kAllNotesOffController, 0);
    return;
  }
  for (int each = 0; each < kAllChannels; ++each) {
    port.SendShort(static_cast<BYTE>(kControlChange | each), kAllNotesOffController, 0);
  }
}

int CMidiOutBank::SetDevice(int slot, int device) {
  m_devices[slot] = device;
  return device;
}

void CMidiOutBank::SetMuted(int slot, int flag) { m_muted[slot] = flag; }

int CMidiOutBank::GetDeviceName(int slot, int device, char* destination) {
  return m_ports[slot].GetDeviceName(static_cast<UINT>(device), destination);
}
