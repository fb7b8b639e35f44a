// Message-map look-up and the dispatch of one message to its handler; shared
// by both back ends, which only deliver the messages.
#include "framework/framework.h"

const MessageMap* CCmdTarget::GetThisMessageMap() {
  static const MessageMapEntry entries[] = {{0, 0, AfxShape_None, nullptr, nullptr, nullptr, nullptr, nullptr}};
  static const MessageMap map = {nullptr, entries};
  return &map;
}

const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message, UINT id) const {
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base ? map->base() : nullptr) {
    for (const MessageMapEntry* entry = map->entries; entry->message != 0; ++entry) {
      if (entry->message == message && entry->id == id) return entry;
    }
  }
  return nullptr;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  UINT id = 0;
  if (message == WM_COMMAND) {
    if (HIWORD(wParam) != 0) return FALSE;  // only clicks and menu/accelerator commands
    id = LOWORD(wParam);
  }
  const MessageMapEntry* entry = FindMessageEntry(message, id);
  if (entry == nullptr) return FALSE;
  m_defaultRequested = false;
  LRESULT value = 0;
  switch (entry->shape) {
    case AfxShape_Void:
      (this->*(entry->handler))();
      break;
    case AfxShape_SysCommand:
      (this->*(entry->sysCommandHandler))(static_cast<UINT>(wParam), lParam);
      break;
    case AfxShape_QueryIcon:
      value = reinterpret_cast<LRESULT>((this->*(entry->queryIconHandler))());
      break;
    case AfxShape_Timer:
      (this->*(entry->timerHandler))(static_cast<UINT_PTR>(wParam));
      break;
    case AfxShape_Message:
      value = (this->*(entry->messageHandler))(wParam, lParam);
      break;
    case AfxShape_None:
      return FALSE;
  }
  if (m_defaultRequested) {
    m_defaultRequested = false;
    return FALSE;
  }
  if (result) *result = value;
  return TRUE;
}

void CWnd::Default() { m_defaultRequested = true; }

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_INITDIALOG) {
    if (result) *result = OnInitDialog();
    return TRUE;
  }
  if (CWnd::OnWndMsg(message, wParam, lParam, result)) return TRUE;
  if (message == WM_COMMAND && HIWORD(wParam) == 0) {
    // The dialog's own OK and Cancel, unless the map routed them elsewhere.
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
  }
  return FALSE;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}
