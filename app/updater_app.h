// CKv3UpdatorApp: start-up. Claims one of twenty numbered instance slots and
// runs the main window modally; the program ends when the window closes.
#pragma once

#include "framework/framework.h"
#include "ui/instance_name.h"

#include <functional>

class CKv3UpdatorDlg;

class CKv3UpdatorApp : public CWinApp, public InstanceNumberSource {
 public:
  CKv3UpdatorApp();
  ~CKv3UpdatorApp() override = default;

  BOOL InitInstance() override;
  int GetInstanceNumber() const override { return m_instanceNumber; }
  // Runs the main window modally on this thread, as start-up does, and
  // returns when it has closed. `made` (tests) learns the window before it opens.
  void RunMainWindow(const std::function<void(CKv3UpdatorDlg&)>& made = nullptr);

  // Claims the lowest free slot: its number (1 to 20) with the mutex that
  // holds it, or 0 when all are taken.
  static int ClaimInstanceSlot(HANDLE* slotMutex);

  HANDLE m_hSlotMutex = nullptr;  // never closed: the slot lasts as long as the process
  int m_instanceNumber = 0;

  DECLARE_MESSAGE_MAP()
};
