// CKv3UpdatorDlg: construction, initialisation, painting, destruction and the
// members that forward to the lower folders (see updater_dlg.h). What the
// procedures show is in procedure_view.cpp, a procedure's life on the
// window's thread in procedure_shell.cpp.
#include "ui/updater_dlg.h"

#include "protocol/message_senders.h"
#include "ui/about_dlg.h"
#include "ui/instance_name.h"
#include "ui/window_log.h"
#include "update/update_procedure.h"
#include "update/version_check.h"

BEGIN_MESSAGE_MAP(CKv3UpdatorDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_EXECUTE, OnExecute)
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_RESCAN_DEVICE, OnRescanDevice)
  ON_BN_CLICKED(IDC_VERSION_CHECK, OnVersionCheck)
  ON_WM_TIMER()
  ON_MESSAGE(ProcedureSession::kRequestMessage, OnWindowRequest)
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
  // this thread keeps handling messages, and none of them asks anything of
  // the window once the session is stopping.
  m_session.Stop();
  EndProcedure();
  m_taskbar.Detach();
}

int CKv3UpdatorDlg::SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD length) {
  return ::SendWriteBlock(m_session, model, data, address, length);
}

int CKv3UpdatorDlg::SendEraseRange(BYTE model, DWORD address, DWORD size) {
  return ::SendEraseRange(m_session, model, address, size);
}

int CKv3UpdatorDlg::SendReadMemory(DWORD address, DWORD size) {
  return ::SendReadMemory(m_session, g_modelId.load(), address, size);
}

int CKv3UpdatorDlg::SendHostAck() { return ::SendHostAck(m_session); }

int CKv3UpdatorDlg::RunUpdatePlan() {
  ProcedureContext context = m_session.Context();
  return ::RunUpdatePlan(context);
}

int CKv3UpdatorDlg::EraseRegion(int32_t address, int32_t size) {
  ProcedureContext context = m_session.Context();
  return ::EraseRegion(context, address, size);
}

int CKv3UpdatorDlg::WriteImage(int32_t address, int32_t size, int32_t imageId) {
  ProcedureContext context = m_session.Context();
  return ::WriteImage(context, address, size, imageId);
}

int CKv3UpdatorDlg::ReadDeviceVersion(int regionIndex, char* deviceText) {
  ProcedureContext context = m_session.Context();
  return ::ReadDeviceVersion(context, regionIndex, deviceText);
}

int CKv3UpdatorDlg::ReadImageVersion(int regionIndex, char* imageText) {
  return ::ReadImageVersion(regionIndex, imageText);
}
