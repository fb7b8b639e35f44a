// The module resources as the program sees them: the text table, the two
// dialog templates, icon 128 and the four firmware images read in place.
#include "compat/resources.h"
#include "ui/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Documented Win32 style values, spelled out here so that the expectations do
// not come from the tables under test.
constexpr DWORD kPopup = 0x80000000u;
constexpr DWORD kChild = 0x40000000u;
constexpr DWORD kVisible = 0x10000000u;
constexpr DWORD kCaption = 0x00C00000u;
constexpr DWORD kBorder = 0x00800000u;
constexpr DWORD kVScroll = 0x00200000u;
constexpr DWORD kSysMenu = 0x00080000u;
constexpr DWORD kGroup = 0x00020000u;
constexpr DWORD kTabStop = 0x00010000u;
constexpr DWORD kAppWindow = 0x00040000u;  // extended style
constexpr DWORD kSetFont = 0x40u;          // a resource compiler adds it for FONT
constexpr DWORD kModalFrame = 0x80u;
constexpr DWORD kDefPushButton = 0x1u;
constexpr DWORD kEditMultiLine = 0x4u;
constexpr DWORD kEditAutoHScroll = 0x80u;
constexpr DWORD kEditReadOnly = 0x800u;
constexpr DWORD kEditWantReturn = 0x1000u;
constexpr DWORD kStaticIcon = 0x3u;
constexpr DWORD kStaticBitmap = 0xEu;
constexpr DWORD kDropDownList = 0x3u;
constexpr DWORD kShown = kChild | kVisible;

struct TextRow {
  UINT id;
  const char* text;
};

const TextRow kTexts[] = {
    {101, "About YAVO TLB-7 Firmware Updater(&A)..."},
    {102, "Time out error(1)"},
    {103, "Time out error(2)"},
    {104, "Time out error(3)"},
    {105, "Illegal device connected."},
    {106, "Please set the Version update mode."},
    {107, "Transfer error occurred."},
    {108, "Version update completed."},
    {109, "In Progress."},
    {110, "Can't open MIDI In device."},
    {111, "Error"},
    {112, "YAVO TLB-7 Firmware Updater"},
    {113, "Can't open MIDI Out device."},
    {114, "Erasing Flash memory."},
    {115, "Data transmit  %d / %d "},
    {116, "Erasing Flash memory 0x%X size %d"},
    {117, "Time out error(4)"},
    {118, "Time out error(5)"},
    {119, "Time out error(6)"},
    {120, "Verifying Flash memory."},
    {121, "Open Log Folder"},
};

std::string LoadText(UINT id, int bufferMax, int* length) {
  std::vector<char> buffer(static_cast<size_t>(bufferMax) + 1, 'x');
  *length = LoadStringA(reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr)), id, buffer.data(), bufferMax);
  return std::string(buffer.data());
}

TEST(TextTable, EveryTextLoadsByteForByte) {
  for (const TextRow& row : kTexts) {
    SCOPED_TRACE(row.id);
    int length = -1;
    EXPECT_EQ(row.text, LoadText(row.id, 256, &length));
    EXPECT_EQ(static_cast<int>(std::strlen(row.text)), length);
  }
}

TEST(TextTable, IdsOutsideTheTableLoadAnEmptyText) {
  for (UINT id : {0u, 100u, 122u, 128u, 142u, 0x10000u + 101u}) {
    SCOPED_TRACE(id);
    int length = -1;
    EXPECT_EQ("", LoadText(id, 64, &length));
    EXPECT_EQ(0, length);
  }
}

TEST(TextTable, ShortBufferTruncatesAndTerminates) {
  int length = -1;
  EXPECT_EQ("Data tr", LoadText(115, 8, &length));
  EXPECT_EQ(7, length);
  EXPECT_EQ("", LoadText(115, 1, &length));
  EXPECT_EQ(0, length);
  char untouched = 'x';
  EXPECT_EQ(0, LoadStringA(nullptr, 115, &untouched, 0));
  EXPECT_EQ('x', untouched);
  EXPECT_EQ(0, LoadStringA(nullptr, 115, nullptr, 16));
}

class HiddenText {
 public:
  explicit HiddenText(UINT id) : m_id(id) { compat::HideString(id, true); }
  ~HiddenText() { compat::HideString(m_id, false); }

 private:
  UINT m_id;
};

TEST(TextTable, HiddenTextLoadsAsMissingUntilShownAgain) {
  int length = -1;
  {
    HiddenText hidden(101);
    EXPECT_EQ("", LoadText(101, 64, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ("Error", LoadText(111, 64, &length));
  }
  EXPECT_EQ(kTexts[0].text, LoadText(101, 64, &length));
}

struct ControlRow {
  int id;
  const char* kind;
  const char* text;
  DWORD style;
  int x, y, cx, cy;
};

// Template order, which is also the tab order.
const ControlRow kMainWindowControls[] = {
    {1, "BUTTON", "Execute", kShown | kDefPushButton | kTabStop, 119, 118, 50, 16},
    {2, "BUTTON", "Exit", kShown | kTabStop, 182, 118, 50, 16},
    // The two lists are never shown.
    {1000, "COMBOBOX", "", kChild | kDropDownList | kVScroll | kTabStop, 7, 7, 225, 115},
    {1001, "COMBOBOX", "", kChild | kDropDownList | kVScroll | kTabStop, 7, 7, 225, 115},
    {1002, "msctls_progress32", "", kShown | kBorder, 7, 93, 225, 14},
    {1003, "EDIT", "", kShown | kEditReadOnly | kEditAutoHScroll | kTabStop, 12, 77, 220, 12},
    {1004, "BUTTON", "Rescan Device", kShown | kDefPushButton | kTabStop, 145, 42, 87, 16},
    {1005, "STATIC", "", kShown | kStaticBitmap, 7, 117, 13, 14},
    {1006, "EDIT", "", kShown | kEditReadOnly | kEditAutoHScroll | kTabStop, 12, 65, 29, 12},
    {1007, "BUTTON", "Version Check", kShown | kTabStop, 47, 118, 57, 15},
    {1008, "EDIT", "", kShown | kEditMultiLine | kEditReadOnly | kEditWantReturn | kTabStop, 7, 14, 225, 26},
};

const ControlRow kAboutBoxControls[] = {
    {-1, "STATIC", "#128", kShown | kStaticIcon, 11, 17, 18, 21},
    {-1, "STATIC", "Copyright (C) 2026 YAVO", kShown | kGroup, 40, 45, 188, 8},
    {1, "BUTTON", "OK", kShown | kDefPushButton | kGroup | kTabStop, 178, 6, 50, 16},
    {1003, "EDIT", "", kShown | kEditReadOnly | kTabStop, 39, 19, 134, 14},
};

template <size_t N>
void ExpectControls(const compat::DialogTemplate& dialog, const ControlRow (&rows)[N]) {
  ASSERT_EQ(static_cast<int>(N), dialog.controlCount);
  for (size_t i = 0; i < N; ++i) {
    const ControlRow& want = rows[i];
    const compat::DialogControlTemplate& got = dialog.controls[i];
    SCOPED_TRACE(testing::Message() << "control " << i << ", id " << want.id);
    EXPECT_EQ(want.id, got.id);
    EXPECT_STREQ(want.kind, got.kind);
    EXPECT_STREQ(want.text, got.text);
    EXPECT_EQ(want.style, got.style) << std::hex << "want 0x" << want.style << ", got 0x" << got.style;
    EXPECT_EQ(0u, got.exStyle);
    EXPECT_EQ(want.x, got.x);
    EXPECT_EQ(want.y, got.y);
    EXPECT_EQ(want.cx, got.cx);
    EXPECT_EQ(want.cy, got.cy);
  }
}

TEST(DialogTemplates, MainWindow) {
  const compat::DialogTemplate* dialog = compat::FindDialogTemplate(IDD_UPDATER_DIALOG);
  ASSERT_NE(nullptr, dialog);
  EXPECT_EQ(103, dialog->id);
  EXPECT_STREQ("", dialog->caption);
  EXPECT_STREQ("MS UI Gothic", dialog->font);
  EXPECT_EQ(9, dialog->pointSize);
  EXPECT_EQ(kPopup | kCaption | kSysMenu | kModalFrame | kVisible | kSetFont, dialog->style);
  EXPECT_EQ(kAppWindow, dialog->exStyle);
  EXPECT_EQ(239, dialog->cx);
  EXPECT_EQ(141, dialog->cy);
  ExpectControls(*dialog, kMainWindowControls);
}

TEST(DialogTemplates, AboutBox) {
  const compat::DialogTemplate* dialog = compat::FindDialogTemplate(IDD_ABOUTBOX);
  ASSERT_NE(nullptr, dialog);
  EXPECT_EQ(100, dialog->id);
  EXPECT_STREQ("About YAVO TLB-7 Firmware Updater", dialog->caption);
  EXPECT_STREQ("MS UI Gothic", dialog->font);
  EXPECT_EQ(9, dialog->pointSize);
  EXPECT_EQ(kPopup | kCaption | kSysMenu | kModalFrame | kSetFont, dialog->style);
  EXPECT_EQ(0u, dialog->exStyle);
  EXPECT_EQ(235, dialog->cx);
  EXPECT_EQ(60, dialog->cy);
  ExpectControls(*dialog, kAboutBoxControls);
}

TEST(DialogTemplates, OnlyTheTwoTemplatesExist) {
  for (int id : {0, 101, 102, 104, 128}) {
    EXPECT_EQ(nullptr, compat::FindDialogTemplate(id)) << id;
  }
}

TEST(Icon, OnlyIcon128Loads) {
  HINSTANCE self = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
  EXPECT_NE(nullptr, LoadIconA(self, MAKEINTRESOURCEA(IDR_MAINFRAME)));
  EXPECT_NE(nullptr, LoadIconA(self, "#128"));
  EXPECT_EQ(nullptr, LoadIconA(self, MAKEINTRESOURCEA(129)));
  EXPECT_EQ(nullptr, LoadIconA(self, MAKEINTRESOURCEA(100)));
}

struct ImageRow {
  int id;
  DWORD size;
  const char* tag;
};

const ImageRow kImages[] = {
    {142, 262144, "1.00"},
    {143, 1679360, "1.10"},
    {144, 1941504, "1.00"},
    {145, 262144, "1.00"},
};

// The image lookup as the update procedure makes it.
const BYTE* LookUpImage(LPCSTR name, LPCSTR type, DWORD* size) {
  HRSRC resource = FindResourceA(nullptr, name, type);
  if (resource == nullptr) return nullptr;
  *size = SizeofResource(nullptr, resource);
  return static_cast<const BYTE*>(LockResource(LoadResource(nullptr, resource)));
}

TEST(FirmwareImages, SizesAndTrailersReadInPlace) {
  for (const ImageRow& row : kImages) {
    SCOPED_TRACE(row.id);
    DWORD size = 0;
    const BYTE* data = LookUpImage(MAKEINTRESOURCEA(row.id), "BIN", &size);
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(row.size, size);
    const BYTE* trailer = data + size - 32;
    EXPECT_EQ(row.tag, std::string(reinterpret_cast<const char*>(trailer), 4));
    EXPECT_EQ(std::vector<BYTE>(12, 0xFF), std::vector<BYTE>(trailer + 4, trailer + 16));
    // In place: every lookup yields the same bytes, not a copy.
    DWORD again = 0;
    EXPECT_EQ(data, LookUpImage(MAKEINTRESOURCEA(row.id), "BIN", &again));
  }
}

TEST(FirmwareImages, HoldTheBytesOfTheImageFiles) {
  for (const ImageRow& row : kImages) {
    SCOPED_TRACE(row.id);
    std::ifstream file(std::string(TLB7_IMAGE_DIR) + "/" + std::to_string(row.id) + ".bin",
                       std::ios::binary | std::ios::ate);
    ASSERT_TRUE(file) << "image file missing";
    std::vector<BYTE> expected(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
    DWORD size = 0;
    const BYTE* data = LookUpImage(MAKEINTRESOURCEA(row.id), "BIN", &size);
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(expected.size(), size);
    EXPECT_TRUE(std::memcmp(expected.data(), data, size) == 0);
  }
}

TEST(FirmwareImages, NamesAndTypesAsWin32TakesThem) {
  DWORD size = 0;
  EXPECT_NE(nullptr, LookUpImage("#143", "BIN", &size));
  EXPECT_NE(nullptr, LookUpImage(MAKEINTRESOURCEA(143), "bin", &size));  // type names ignore case
  HRSRC viaModule = FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(142), "BIN");
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(142), "BIN"), viaModule);
}

TEST(FirmwareImages, UnknownIdOrTypeFindsNothing) {
  for (int id : {0, 141, 146, 128, 101}) {
    EXPECT_EQ(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(id), "BIN")) << id;
  }
  EXPECT_EQ(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(142), "RCDATA"));
  EXPECT_EQ(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(142), MAKEINTRESOURCEA(10)));
  EXPECT_EQ(nullptr, FindResourceA(nullptr, "IMAGE", "BIN"));
  EXPECT_EQ(nullptr, LoadResource(nullptr, nullptr));
  EXPECT_EQ(0u, SizeofResource(nullptr, nullptr));
}

}  // namespace
