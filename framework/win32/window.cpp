// Windows, the system menu and painting of the win32 back end: each call goes
// to the window's HWND. Calls from worker threads are carried to the window's
// thread by the system (sent messages), so that thread must keep handling
// messages while it waits for a worker.
#include "framework/framework.h"

#include <new>
#include <vector>

void CWnd::SetWindowText(LPCSTR text) {
  ::SendMessageA(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

void CWnd::GetWindowText(CString& text) const {
  text.Empty();
  if (m_hWnd == nullptr) return;
  LRESULT length = ::SendMessageA(m_hWnd, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return;
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  LRESULT copied = ::SendMessageA(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(buffer.size()),
                                  reinterpret_cast<LPARAM>(buffer.data()));
  if (copied < 0) copied = 0;
  if (static_cast<size_t>(copied) >= buffer.size()) copied = static_cast<LRESULT>(buffer.size()) - 1;
  buffer[static_cast<size_t>(copied)] = '\0';
  text = buffer.data();
}

BOOL CWnd::EnableWindow(BOOL enable) { return m_hWnd != nullptr ? ::EnableWindow(m_hWnd, enable) : FALSE; }

BOOL CWnd::IsWindowEnabled() const { return m_hWnd != nullptr ? ::IsWindowEnabled(m_hWnd) : FALSE; }

BOOL CWnd::IsWindowVisible() const { return m_hWnd != nullptr ? ::IsWindowVisible(m_hWnd) : FALSE; }

BOOL CWnd::IsIconic() const { return m_hWnd != nullptr ? ::IsIconic(m_hWnd) : FALSE; }

void CWnd::GetClientRect(LPRECT rect) const {
  if (rect == nullptr) return;
  *rect = RECT{0, 0, 0, 0};
  if (m_hWnd != nullptr) ::GetClientRect(m_hWnd, rect);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      ::SendMessageA(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
  m_systemMenu.m_hMenu = m_hWnd != nullptr ? ::GetSystemMenu(m_hWnd, revert) : nullptr;
  return m_systemMenu.m_hMenu != nullptr ? &m_systemMenu : nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd != nullptr ? ::SendMessageA(m_hWnd, message, wParam, lParam) : 0;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd != nullptr ? ::PostMessageA(m_hWnd, message, wParam, lParam) : FALSE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse) {
  return m_hWnd != nullptr ? ::SetTimer(m_hWnd, id, elapse, nullptr) : 0;
}

BOOL CWnd::KillTimer(UINT_PTR id) { return m_hWnd != nullptr ? ::KillTimer(m_hWnd, id) : FALSE; }

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
  return m_hMenu != nullptr ? ::AppendMenuA(m_hMenu, flags, id, text) : FALSE;
}

int CMenu::GetMenuItemCount() const { return m_hMenu != nullptr ? ::GetMenuItemCount(m_hMenu) : -1; }

CPaintDC::CPaintDC(CWnd* window) : m_window(window), m_paint(new (std::nothrow) PAINTSTRUCT{}) {
  if (m_paint != nullptr && m_window != nullptr && m_window->m_hWnd != nullptr)
    m_hDC = ::BeginPaint(m_window->m_hWnd, static_cast<PAINTSTRUCT*>(m_paint));
}

CPaintDC::~CPaintDC() {
  auto* paint = static_cast<PAINTSTRUCT*>(m_paint);
  if (m_hDC != nullptr) ::EndPaint(m_window->m_hWnd, paint);
  delete paint;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) { return m_hDC != nullptr ? ::DrawIcon(m_hDC, x, y, icon) : FALSE; }
