// The combo box and the progress bar of the win32 back end: thin senders of
// the controls' own messages.
#include "framework/framework.h"

#include <vector>

void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }

int CComboBox::AddString(LPCSTR text) {
  if (m_hWnd == nullptr) return CB_ERR;
  return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int CComboBox::GetCount() const {
  if (m_hWnd == nullptr) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0));
}

int CComboBox::GetLBText(int index, LPSTR text) const {
  if (m_hWnd == nullptr || text == nullptr) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(text)));
}

void CComboBox::GetLBText(int index, CString& text) const {
  text.Empty();
  if (m_hWnd == nullptr) return;
  LRESULT length = ::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return;  // CB_ERR: no such entry
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  LRESULT copied = ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                  reinterpret_cast<LPARAM>(buffer.data()));
  if (copied < 0) return;
  buffer.back() = '\0';
  text = buffer.data();
}

int CComboBox::SetCurSel(int index) {
  if (m_hWnd == nullptr) return CB_ERR;
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CComboBox::GetCurSel() const {
  if (m_hWnd == nullptr) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0));
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

int CProgressCtrl::SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }

int CProgressCtrl::GetPos() const {
  if (m_hWnd == nullptr) return 0;
  return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0));
}
