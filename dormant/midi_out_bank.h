// CMidiOutBank: sixteen output ports, each in a numbered slot with its own
// device index and mute flag; sends go to a slot by number. The program keeps
// one, g_midiOutBank, for its whole life; no procedure drives it.
#pragma once

#include "platform/platform.h"
#include "midi/midi_out_port.h"

class CMidiOutBank {
 public:
  static constexpr int kSlotCount = 16;
  static constexpr int kNoDevice = -1;
  // A channel at or above this in AllNotesOff means every channel.
  static constexpr int kAllChannels = 16;

  CMidiOutBank();
  // Each port closes itself when destroyed.
  ~CMidiOutBank() = default;
  CMidiOutBank(const CMidiOutBank&) = delete;
  CMidiOutBank& operator=(const CMidiOutBank&) = delete;

  // Slot numbers are 0 to 15 and are not checked: callers pass only those.
  int OpenAll();   // 1 when every slot with a device is open, 0 at the first failure
  int CloseAll();  // always 1
  // A muted slot answers 1 and sends nothing.
  int SendLong(int slot, MIDIHDR* header);
  int SendShort(int slot, DWORD message);
  int SendShort(int slot, BYTE status, BYTE data1, BYTE data2);
  // Control change 123 on one channel (0 to 15) or on all sixteen; goes out
  // even on a muted slot, and its results are not looked at.
  void AllNotesOff(int slot, int channel);
  int SetDevice(int slot, int device);  // takes effect at the next OpenAll or CloseAll
  void SetMuted(int slot, int flag);    // only a flag of exactly 1 mutes
  UINT GetDeviceCount() const { return m_deviceCount; }  // as counted at construction
  int GetDeviceName(int slot, int device, char* destination);  // destination: 40 bytes or more
  int GetSlotCount() const { return kSlotCount; }

 private:
  bool IsMuted(int slot) const { return m_muted[slot] == 1; }

  // The bank is built and destroyed by the start-up thread and touched by no
  // other thread in between, so none of its members needs a lock.
  int m_muted[kSlotCount];
  CMidiOutPort m_ports[kSlotCount];
  int m_devices[kSlotCount];
  UINT m_deviceCount;
};

// Built before the application object and destroyed after it.
extern CMidiOutBank g_midiOutBank;
