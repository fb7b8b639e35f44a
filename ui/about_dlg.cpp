// CAboutDlg (see about_dlg.h).
#include "ui/about_dlg.h"

#include "ui/instance_name.h"
#include "ui/resource.h"

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

void CAboutDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_ABOUT_EDIT, m_versionText);
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_versionText.SetWindowText(kUpdaterName);
  return TRUE;
}
