// Module resources of the native build: the text table, the dialog templates,
// the icon and the "BIN" images, generated from ui/updater.rc at build time.
#pragma once

#include "compat/win_types.h"

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HMODULE GetModuleHandleA(LPCSTR name);

namespace compat {

// One control of a dialog template, as the resource script states it.
struct DialogControlTemplate {
  int id;             // -1 for IDC_STATIC
  const char* kind;   // window class: "BUTTON", "EDIT", "STATIC", "COMBOBOX", "msctls_progress32"
  const char* text;
  DWORD style;        // WS_* | class styles, WS_VISIBLE included when shown
  DWORD exStyle;
  int x, y, cx, cy;   // dialog units
};

struct DialogTemplate {
  int id;
  const char* caption;  // "" when the template has none
  const char* font;
  int pointSize;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;
  const DialogControlTemplate* controls;
  int controlCount;
};

const DialogTemplate* FindDialogTemplate(int id);

// Test hook: hide a text of the table (LoadStringA then returns 0).
void HideString(UINT id, bool hidden);

}  // namespace compat

// ---------------------------------------------------------------------------
// The tables behind the calls above. cmake/rc_to_native.py generates them from
// ui/updater.rc into the object library tlb7_resources, which registers them
// while the program starts. A program without tlb7_resources has no resources:
// every lookup fails.

namespace compat {

struct StringResource {
  UINT id;
  const char* text;
};

// An image of a named resource type such as "BIN", stored in place.
struct BinaryResource {
  int id;
  const char* type;  // upper case, as resource compilers store type names
  const unsigned char* begin;
  const unsigned char* end;
};

struct ModuleResources {
  const StringResource* strings;
  int stringCount;
  const DialogTemplate* dialogs;
  int dialogCount;
  const int* icons;  // ids of the icon resources
  int iconCount;
  const BinaryResource* binaries;
  int binaryCount;
};

// Called once, during static initialisation, by the generated tables.
// A DialogControlTemplate's text "#128" stands for resource 128 (the About
// box's icon static).
void RegisterModuleResources(const ModuleResources* resources);

}  // namespace compat
