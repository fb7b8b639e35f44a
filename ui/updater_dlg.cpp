// CKv3UpdatorDlg: construction, initialisation, painting, destruction and the
// operations on the controls (see updater_dlg.h). The commands are in
// updater_dlg_commands.cpp, discovery in updater_dlg_discovery.cpp, a
// procedure's life in updater_dlg_procedure.cpp and what it shows in
// updater_dlg_progress.cpp.
#include "ui/updater_dlg.h"

#include "ui/about_dlg.h"
#include "ui/instance_name.h"
#include "ui/window_log.h"

BEGIN_MESSAGE_MAP(CKv3UpdatorDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_EXECUTE, OnExecute)
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_RESCAN_DEVICE, OnRescanDevice)
  ON_BN_CLICKED(IDC_VERSION_CHECK, OnVersionCheck)
  ON_WM_TIMER()
  ON_MESSAGE(ProcedureSession::kShowProgressMessage, OnShowProgress)
  ON_MESSAGE(ProcedureSession::kWorkerEndedMessage, OnWorkerEnded)
  ON_MESSAGE(WM_QUERYENDSESSION, OnQueryEndSession)
  ON_MESSAGE(WM_ENDSESSION, OnEndSession)
END_MESSAGE_MAP()

CKv3UpdatorDlg::CKv3UpdatorDlg(CWnd* parent) : CDialog(IDD_UPDATER_DIALOG, parent) {
  m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

CKv3UpdatorDlg::~CKv3UpdatorDlg() = default;

void CKv3UpdatorDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_MIDI_IN_LIST, m_midiInList);
  DDX_Control(dx, IDC_MIDI_OUT_LIST, m_midiOutList);
  DDX_Control(dx, IDC_PROGRESS, m_progress);
  DDX_Control(dx, IDC_EXECUTE, m_execute);
  DDX_Control(dx, IDC_STATUS_LINE, m_statusLine);
  DDX_Control(dx, IDC_RESCAN_DEVICE, m_rescanDevice);
  DDX_Control(dx, IDC_BITMAP_STATIC, m_bitmap);
  DDX_Control(dx, IDC_STEP_COUNTER, m_stepCounter);
  DDX_Control(dx, IDC_VERSION_CHECK, m_versionCheck);
  DDX_Control(dx, IDC_DEVICE_BANNER, m_deviceBanner);
}

BOOL CKv3UpdatorDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
      AppendLogFolderItem(*systemMenu);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  DiscoverDevice();
  ApplyEnableRule();

  m_session.StartPump();

  m_progress.SetRange32(0, 100);
  SetWindowText(InstanceName(CurrentInstanceNumber()).c_str());
  return TRUE;
}

void CKv3UpdatorDlg::ApplyEnableRule() {
  if (m_midiOutList.GetCount() == 1 || m_midiInList.GetCount() == 0) {
    m_execute.EnableWindow(FALSE);
    m_versionCheck.EnableWindow(FALSE);
  }
}

void CKv3UpdatorDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else if ((id & 0xFFF0) == IDM_OPEN_LOG_FOLDER) {
    OpenLogFolder(m_hWnd);
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CKv3UpdatorDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  int iconWidth = GetSystemMetrics(SM_CXICON);
  int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(&client);
  int x = (static_cast<int>(client.right - client.left) - iconWidth + 1) / 2;
  int y = (static_cast<int>(client.bottom - client.top) - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CKv3UpdatorDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CKv3UpdatorDlg::OnDestroy() {
  StopThreadsAndProcedure();
  CDialog::OnDestroy();
}

void CKv3UpdatorDlg::StopThreadsAndProcedure() {
  // The window outlives the session's threads: they are waited for while
  // this thread keeps handling messages, and none of them waits for it.
  m_session.Stop();
  EndProcedure(ProcedureOutcome());  // a closing window shows nothing
  m_taskbar.Detach();
}

void CKv3UpdatorDlg::RestoreControls() {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "RestoreControls");
  m_execute.EnableWindow(TRUE);
  m_rescanDevice.EnableWindow(TRUE);
  m_session.EndBusy();
}

void CKv3UpdatorDlg::ClearProgress() {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "ClearProgress");
  m_stepCounter.SetWindowText("");
  m_statusLine.SetWindowText("");
  m_progress.SetPos(0);
}

void CKv3UpdatorDlg::EnableExecute(BYTE enable) {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "EnableExecute");
  m_execute.EnableWindow(enable != 0 ? TRUE : FALSE);
}
