// CKv3UpdatorApp (see updater_app.h).
#include "app/updater_app.h"

#include "app/instance_name.h"
#include "app/run_log.h"
#include "dormant/dxm_timer.h"
#include "ui/updater_dlg.h"

#include <cstdio>
#include <memory>

BEGIN_MESSAGE_MAP(CKv3UpdatorApp, CWinApp)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CKv3UpdatorApp::CKv3UpdatorApp() = default;

int CKv3UpdatorApp::ClaimInstanceSlot(HANDLE* slotMutex) {
  for (int n = 1; n <= kMaxInstances; ++n) {
    HANDLE handle = ::CreateMutexA(nullptr, TRUE, InstanceName(n).c_str());
    *slotMutex = handle;
    // A null handle (for instance a name held by another kind of object)
    // counts as a taken slot, as does a name that already exists.
    if (handle != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) return n;
    if (handle != nullptr) ::CloseHandle(handle);
  }
  return 0;
}

BOOL CKv3UpdatorApp::InitInstance() {
  INITCOMMONCONTROLSEX init;
  init.dwSize = sizeof(INITCOMMONCONTROLSEX);
  init.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&init);
  CWinApp::InitInstance();
  AfxEnableControlContainer();

  int number = ClaimInstanceSlot(&m_hSlotMutex);
  if (number == 0) {
    char text[128];
    std::snprintf(text, sizeof text, kInstanceLimitFormat, kMaxInstances);
    AfxMessageBox(text, MB_OK, 0);
    return FALSE;
  }
  m_instanceNumber = number;
  RunLog runLog(number);  // written until the window has closed and its threads have ended
  RunMainWindow();
  return FALSE;
}

void CKv3UpdatorApp::RunMainWindow(const std::function<void(CKv3UpdatorDlg&)>& made) {
  // The idle timer lives as long as the window and is never started
  // (dormant/README.md): built just before it, destroyed just after it.
  CDxMTimer timer;
  auto dialog = std::make_unique<CKv3UpdatorDlg>();
  m_pMainWnd = dialog.get();
  if (made) made(*dialog);
  dialog->DoModal();
  m_pMainWnd = nullptr;
}
