// Modal dialogs of the win32 back end: DoModal runs the system's dialog
// manager with one dialog procedure that hands every message to the object's
// message map, and DDX_Control attaches control objects to the dialog's
// child windows until the dialog is destroyed.
#include "framework/framework.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Control objects attached to each live dialog, so their handles can be
// cleared with the dialog's. Touched by the UI thread (DDX_Control, the
// dialog procedure, DoModal); the lock keeps it whole should a second thread
// ever run a dialog of its own.
std::mutex g_attachedLock;
std::map<const CWnd*, std::vector<CWnd*>>& Attached() {
  static auto* attached = new std::map<const CWnd*, std::vector<CWnd*>>;
  return *attached;
}

void Attach(const CWnd* dialog, CWnd* control) {
  std::lock_guard<std::mutex> lock(g_attachedLock);
  std::vector<CWnd*>& controls = Attached()[dialog];
  if (std::find(controls.begin(), controls.end(), control) == controls.end()) controls.push_back(control);
}

// The dialog's window is gone: neither it nor its controls may be reached
// through their objects any more.
void DetachAll(CWnd* dialog) {
  std::vector<CWnd*> controls;
  {
    std::lock_guard<std::mutex> lock(g_attachedLock);
    auto found = Attached().find(dialog);
    if (found != Attached().end()) {
      controls.swap(found->second);
      Attached().erase(found);
    }
  }
  for (CWnd* control : controls) control->m_hWnd = nullptr;
  dialog->m_hWnd = nullptr;
}

// A dialog without a parent is owned by the application's main window while
// that window lives, so it is modal to it as well.
HWND OwnerFor(const CDialog* dialog, const CWnd* parent) {
  if (parent != nullptr) return parent->m_hWnd;
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pMainWnd == nullptr || app->m_pMainWnd == dialog) return nullptr;
  HWND main = app->m_pMainWnd->m_hWnd;
  return main != nullptr && ::IsWindow(main) ? main : nullptr;
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  CDialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    if (dialog == nullptr) return FALSE;
    ::SetWindowLongPtrA(window, DWLP_USER, lParam);
    dialog->m_hWnd = window;
  } else {
    dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(window, DWLP_USER));
    if (dialog == nullptr) return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT ...)
  }

  // Nothing unwinds through the dialog manager: a handler that throws has
  // not handled its message.
  LRESULT result = 0;
  BOOL handled = FALSE;
  try {
    handled = dialog->OnWndMsg(message, wParam, lParam, &result);
  } catch (...) {
    handled = FALSE;
    result = 0;
  }

  switch (message) {
    case WM_INITDIALOG:
      // TRUE lets the dialog manager put the focus on the first control.
      return handled ? static_cast<INT_PTR>(result) : TRUE;
    case WM_QUERYDRAGICON:
      // One of the messages a dialog procedure answers with its return value.
      return handled ? static_cast<INT_PTR>(result) : FALSE;
    case WM_NCDESTROY:
      ::SetWindowLongPtrA(window, DWLP_USER, 0);
      DetachAll(dialog);
      return FALSE;
    default:
      break;
  }
  if (!handled) return FALSE;  // also when the handler asked for Default(): the dialog manager's own processing
  ::SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

INT_PTR CDialog::DoModal() {
  HWND owner = OwnerFor(this, m_pParentWnd);
  INT_PTR result = ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_templateId), owner, DialogProcedure,
                                     reinterpret_cast<LPARAM>(this));
  // Normally done at WM_NCDESTROY already; also covers a template that failed to load.
  DetachAll(this);
  return result;
}

void CDialog::EndDialog(int result) {
  if (m_hWnd != nullptr) ::EndDialog(m_hWnd, result);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (dx == nullptr || dx->m_pDlgWnd == nullptr) return;
  control.m_hWnd = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (control.m_hWnd != nullptr) Attach(dx->m_pDlgWnd, &control);
}
