// CAboutDlg: the About box, opened from the main window's system menu.
#pragma once

#include "framework/framework.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override = default;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  CEdit m_versionText;  // edit 1003

  DECLARE_MESSAGE_MAP()
};
