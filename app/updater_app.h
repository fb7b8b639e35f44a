// CKv3UpdatorApp: start-up. Claims one of twenty numbered instance slots and
// runs the main window modally; the program ends when the window closes.
#pragma once

#include "framework/framework.h"
#include "ui/instance_name.h"

class CKv3UpdatorApp : public CWinApp, public InstanceNumberSource {
 public:
  CKv3UpdatorApp();
  ~CKv3UpdatorApp() override = default;

  BOOL InitInstance() override;
  int GetInstanceNumber() const override { return m_instanceNumber; }

  // Claims the lowest free slot: its number (1 to 20) with the mutex that
  // holds it, or 0 when all are taken.
  static int ClaimInstanceSlot(HANDLE* slotMutex);

  HANDLE m_hSlotMutex = nullptr;  // never closed: the slot lasts as long as the process
  int m_instanceNumber = 0;

  DECLARE_MESSAGE_MAP()
};
