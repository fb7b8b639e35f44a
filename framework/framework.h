// The small window framework the product is written against: an application
// object, modal dialogs with a message map, the controls the product uses,
// events, worker threads and message boxes. Two back ends implement it:
// win32/ over the real Win32 API, headless/ as records for the native tests.
#pragma once

#include "platform/platform.h"

#include <string>

// The framework's own command for help (not a Windows constant).
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

// ---------------------------------------------------------------------------
// Text

class CString {
 public:
  CString() = default;
  CString(const char* text) : m_text(text ? text : "") {}  // NOLINT: implicit like its model
  CString(const std::string& text) : m_text(text) {}       // NOLINT

  BOOL LoadString(UINT id);  // from the module's text table; FALSE (and empty) when missing
  void Format(const char* format, ...);
  int GetLength() const { return static_cast<int>(m_text.size()); }
  BOOL IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  operator const char*() const { return m_text.c_str(); }  // NOLINT
  const char* GetString() const { return m_text.c_str(); }
  const std::string& str() const { return m_text; }
  CString& operator=(const char* text) {
    m_text = text ? text : "";
    return *this;
  }
  CString& operator+=(const char* text) {
    m_text += text ? text : "";
    return *this;
  }
  bool operator==(const char* text) const { return m_text == (text ? text : ""); }

 private:
  std::string m_text;
};

// ---------------------------------------------------------------------------
// Message maps: a static table per class of (message, control id, handler).

class CCmdTarget;
typedef void (CCmdTarget::*AfxHandler)();
typedef void (CCmdTarget::*AfxSysCommandHandler)(UINT, LPARAM);
typedef HCURSOR (CCmdTarget::*AfxQueryIconHandler)();
typedef void (CCmdTarget::*AfxTimerHandler)(UINT_PTR);
typedef LRESULT (CCmdTarget::*AfxMessageHandler)(WPARAM, LPARAM);

enum AfxHandlerShape {
  AfxShape_None = 0,
  AfxShape_Void,          // void OnX()
  AfxShape_SysCommand,    // void OnSysCommand(UINT id, LPARAM lParam)
  AfxShape_QueryIcon,     // HCURSOR OnQueryDragIcon()
  AfxShape_Timer,         // void OnTimer(UINT_PTR id)
  AfxShape_Message,       // LRESULT OnX(WPARAM, LPARAM): any message, its result returned
};

// One handler per entry, in the field of its shape: no casts between
// member-function types.
struct MessageMapEntry {
  UINT message;  // 0 ends the table
  UINT id;       // control id for WM_COMMAND, else 0
  AfxHandlerShape shape;
  AfxHandler handler;
  AfxSysCommandHandler sysCommandHandler;
  AfxQueryIconHandler queryIconHandler;
  AfxTimerHandler timerHandler;
  AfxMessageHandler messageHandler;
};

struct MessageMap {
  const MessageMap* (*base)();
  const MessageMapEntry* entries;
};

#define DECLARE_MESSAGE_MAP()                        \
 protected:                                          \
  static const MessageMap* GetThisMessageMap();      \
  const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                \
  const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const MessageMap* theClass::GetThisMessageMap() {                           \
    typedef theClass ThisClass;                                               \
    typedef baseClass TheBaseClass;                                           \
    static_assert(sizeof(ThisClass) > 0, "a complete class");                 \
    static const MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                          \
  { 0, 0, AfxShape_None, nullptr, nullptr, nullptr, nullptr, nullptr } };          \
    static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};     \
    return &map;                                                                   \
  }

#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0, AfxShape_SysCommand, nullptr, static_cast<AfxSysCommandHandler>(&ThisClass::OnSysCommand), nullptr, nullptr, nullptr},
#define ON_WM_PAINT() \
  {WM_PAINT, 0, AfxShape_Void, static_cast<AfxHandler>(&ThisClass::OnPaint), nullptr, nullptr, nullptr, nullptr},
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, AfxShape_QueryIcon, nullptr, nullptr, static_cast<AfxQueryIconHandler>(&ThisClass::OnQueryDragIcon), nullptr, nullptr},
#define ON_WM_DESTROY() \
  {WM_DESTROY, 0, AfxShape_Void, static_cast<AfxHandler>(&ThisClass::OnDestroy), nullptr, nullptr, nullptr, nullptr},
#define ON_WM_TIMER() \
  {WM_TIMER, 0, AfxShape_Timer, nullptr, nullptr, nullptr, static_cast<AfxTimerHandler>(&ThisClass::OnTimer), nullptr},
#define ON_MESSAGE(message, fn) \
  {static_cast<UINT>(message), 0, AfxShape_Message, nullptr, nullptr, nullptr, nullptr, static_cast<AfxMessageHandler>(&ThisClass::fn)},
#define ON_BN_CLICKED(id, fn) \
  {WM_COMMAND, static_cast<UINT>(id), AfxShape_Void, static_cast<AfxHandler>(&ThisClass::fn), nullptr, nullptr, nullptr, nullptr},
#define ON_COMMAND(id, fn) ON_BN_CLICKED(id, fn)

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
  static const MessageMap* GetThisMessageMap();

  // Finds the handler of (message, id) in this class's map or its bases'.
  const MessageMapEntry* FindMessageEntry(UINT message, UINT id) const;
};

// ---------------------------------------------------------------------------
// Windows and controls

class CMenu {
 public:
  explicit CMenu(HMENU menu = nullptr) : m_hMenu(menu) {}
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
  int GetMenuItemCount() const;
  HMENU m_hMenu;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  void SetWindowText(LPCSTR text);
  void GetWindowText(CString& text) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  void GetClientRect(LPRECT rect) const;
  HICON SetIcon(HICON icon, BOOL big);
  CMenu* GetSystemMenu(BOOL revert);
  // From another thread, the window's own thread handles the message while
  // the caller waits (so that thread must keep handling messages).
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Queues the message for the window's thread and returns at once.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // WM_TIMER with `id` every `elapse` ms, handled by the window's thread.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse);
  BOOL KillTimer(UINT_PTR id);
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

  // Dispatches one message through the message map; FALSE when nothing handled it.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  HWND m_hWnd = nullptr;

 protected:
  // Default processing of the message being handled (the platform's own).
  void Default();
  void OnPaint() { Default(); }
  void OnSysCommand(UINT id, LPARAM lParam) { Default(); }
  void OnDestroy() { Default(); }

  bool m_defaultRequested = false;
  CMenu m_systemMenu;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CEdit : public CWnd {};
class CButton : public CWnd {};
class CStatic : public CWnd {};

class CComboBox : public CWnd {
 public:
  void ResetContent();
  int AddString(LPCSTR text);
  int GetCount() const;
  int GetLBText(int index, LPSTR text) const;  // text must hold the entry; returns its length or CB_ERR
  void GetLBText(int index, CString& text) const;
  int SetCurSel(int index);
  int GetCurSel() const;
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper);
  void SetRange(short lower, short upper) { SetRange32(lower, upper); }
  int SetPos(int position);
  int GetPos() const;
};

#ifndef CB_ERR
#define CB_ERR (-1)
#endif

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  BOOL DrawIcon(int x, int y, HICON icon);
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }  // NOLINT
  HDC m_hDC = nullptr;

 private:
  CWnd* m_window;
  void* m_paint;  // back end's paint record
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override = default;

  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* dx) {}
  BOOL UpdateData(BOOL save = TRUE);
  void EndDialog(int result);
  UINT GetTemplateId() const { return m_templateId; }

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 protected:
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  UINT m_templateId;
  CWnd* m_pParentWnd;
};

// ---------------------------------------------------------------------------
// Synchronisation and threads

class CEvent {
 public:
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCSTR name = nullptr,
                  LPSECURITY_ATTRIBUTES attributes = nullptr);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  BOOL SetEvent();
  BOOL ResetEvent();
  BOOL Lock(DWORD timeout = INFINITE);  // TRUE when signalled within the time-out
  operator HANDLE() const { return m_hObject; }  // NOLINT
  HANDLE m_hObject;
};

typedef UINT (*AFX_THREADPROC)(LPVOID);

class CWinThread {
 public:
  HANDLE m_hThread = nullptr;  // valid while the thread runs
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;
};

// Starts a worker thread. The returned object belongs to the framework and is
// deleted when the thread ends.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES attributes = nullptr);
// Records the exit code of the calling framework thread. It never unwinds the
// stack: the thread procedure returns right after calling it.
void AfxEndThread(UINT exitCode, BOOL deleteThread = TRUE);

// Waits for `handle` while the calling thread keeps handling the messages sent
// to its windows (a UI thread must never block on a worker that touches them).
DWORD AfxWaitWhileHandlingMessages(HANDLE handle, DWORD timeout);

// A thread owned by its handle: the framework never deletes it, its owner
// waits for it and gives the handle back (Join, or the destructor). A thread
// procedure that throws ends its thread with exit code 0xFFFFFFFF; nothing
// crosses the thread's entry.
class CThreadHandle {
 public:
  CThreadHandle() = default;
  ~CThreadHandle() { Join(); }
  CThreadHandle(const CThreadHandle&) = delete;
  CThreadHandle& operator=(const CThreadHandle&) = delete;

  // False when no thread could be started (nothing then runs).
  bool Start(AFX_THREADPROC proc, LPVOID param, int priority);
  bool IsStarted() const { return m_thread != nullptr; }
  HANDLE Handle() const { return m_thread != nullptr ? m_thread->m_hThread : nullptr; }
  // Waits for the thread to end and gives its handle back. A UI thread
  // passes true: it keeps handling its windows' messages while it waits.
  void Join(bool handleMessages = false);

 private:
  CWinThread* m_thread = nullptr;  // the owner's thread only
};

// Back end of CThreadHandle: a thread whose object and handle belong to the
// caller (m_bAutoDelete is FALSE before it runs), and their release once it
// has ended.
CWinThread* AfxBeginOwnedThread(AFX_THREADPROC proc, LPVOID param, int priority);
void AfxReleaseOwnedThread(CWinThread* thread);

// ---------------------------------------------------------------------------
// Application

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCSTR appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  virtual int Run();
  HICON LoadIcon(UINT id) const;
  void OnHelp() {}

  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPCSTR m_pszAppName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
void AfxEnableControlContainer();
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);

// Runs the registered application: InitInstance, then Run when it returned
// TRUE, then ExitInstance. The win32 back end's WinMain calls it.
int AfxWinMain();
