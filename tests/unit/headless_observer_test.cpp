// A watcher of the headless records (the web back end draws the dialogs from
// one): it learns of every dialog, control, menu and box change in the order
// the changes happen, on whichever thread made them, so a page drawn from it
// shows what the records hold; a held box is answered by its number.
#include "tests/unit/harness/updater_harness.h"

#include "framework/headless/headless_observer.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

class Recorder : public headless::StateObserver {
 public:
  void DialogCreated(HWND dialog, HWND owner, int templateId, const std::string& title,
                     const std::vector<headless::ControlState>& controls) override {
    std::lock_guard<std::mutex> hold(lock);
    templates[dialog] = templateId;
    std::string ids;
    for (const auto& control : controls) {
      ids += " " + std::to_string(control.id);
      shown[dialog][control.id] = control;
    }
    events.push_back("dialog " + std::to_string(templateId) + (owner ? " owned" : "") + ":" + ids);
  }
  void DialogDestroyed(HWND dialog) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back("destroyed " + std::to_string(templates[dialog]));
  }
  void TitleChanged(HWND dialog, const std::string& title) override {
    std::lock_guard<std::mutex> hold(lock);
    titles[dialog] = title;
  }
  void ControlChanged(HWND dialog, const headless::ControlState& control) override {
    std::lock_guard<std::mutex> hold(lock);
    if (control.id == IDC_STATUS_LINE && control.text != shown[dialog][control.id].text)
      statusTexts.push_back(control.text);
    shown[dialog][control.id] = control;
  }
  void SystemMenuChanged(HWND, const std::vector<headless::MenuItemRecord>& items) override {
    std::lock_guard<std::mutex> hold(lock);
    menu.clear();
    for (const auto& item : items) menu.push_back(static_cast<int>(item.id));
  }
  void BoxShown(unsigned number, const headless::MessageBoxRecord& box) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back("box " + std::to_string(number) + " " + box.caption);
    lastBox = number;
  }
  void BoxClosed(unsigned number) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back("closed " + std::to_string(number));
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }

  std::mutex lock;
  std::vector<std::string> events;
  std::map<HWND, int> templates;
  std::map<HWND, std::string> titles;
  std::map<HWND, std::map<int, headless::ControlState>> shown;
  std::vector<std::string> statusTexts;
  std::vector<int> menu;
  unsigned lastBox = 0;
};

// Installed for one test, whatever happens in it.
struct Watching {
  explicit Watching(Recorder* recorder) { headless::SetStateObserver(recorder); }
  ~Watching() { headless::SetStateObserver(nullptr); }
};

const int kMainControls[] = {IDC_EXECUTE,       IDC_EXIT,           IDC_MIDI_IN_LIST,  IDC_MIDI_OUT_LIST,
                             IDC_PROGRESS,      IDC_STATUS_LINE,    IDC_RESCAN_DEVICE, IDC_BITMAP_STATIC,
                             IDC_STEP_COUNTER,  IDC_VERSION_CHECK,  IDC_DEVICE_BANNER};

TEST(HeadlessObserver, AnUpdateShowsOnTheWatcherExactlyAsTheRecordsHoldIt) {
  Recorder recorder;
  UpdaterHarness harness;
  Watching watching(&recorder);
  harness.Open();
  ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE));
  ASSERT_EQ("Version update completed.", harness.Text(IDC_STATUS_LINE));
  // The outcome gives the controls back and then turns Execute off: compare after both.
  ASSERT_TRUE(harness.WaitFor([&] { return !harness.Enabled(IDC_EXECUTE); }));
  const std::vector<std::string> changes = headless::ChangeLog();
  const std::string title = harness.Title();
  std::map<int, headless::ControlState> held;
  for (int id : kMainControls) held[id] = harness.Control(id);

  // Never the state lock under the recorder's: the recorder is called under the state lock.
  std::lock_guard<std::mutex> hold(recorder.lock);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ("dialog 103: 1 2 1000 1001 1002 1003 1004 1005 1006 1007 1008", recorder.events[0]);
  EXPECT_EQ(title, recorder.titles[harness.Dialog()]);
  EXPECT_EQ((std::vector<int>{0, IDM_ABOUTBOX, IDM_OPEN_LOG_FOLDER}), recorder.menu);
  // The worker's thread and the window's made these; the watcher saw each, in order.
  std::vector<std::string> statusChanges;
  std::string last;
  for (const std::string& change : changes) {
    const std::string prefix = std::to_string(IDC_STATUS_LINE) + " text=";
    if (change.compare(0, prefix.size(), prefix) != 0 || change.substr(prefix.size()) == last) continue;
    last = change.substr(prefix.size());
    statusChanges.push_back(last);
  }
  EXPECT_EQ(statusChanges, recorder.statusTexts);
  EXPECT_GT(recorder.statusTexts.size(), 3u);
  for (const auto& [id, record] : held) {
    const headless::ControlState& seen = recorder.shown[harness.Dialog()][id];
    EXPECT_EQ(record.text, seen.text) << id;
    EXPECT_EQ(record.enabled, seen.enabled) << id;
    EXPECT_EQ(record.visible, seen.visible) << id;
    EXPECT_EQ(record.items, seen.items) << id;
    EXPECT_EQ(record.curSel, seen.curSel) << id;
    EXPECT_EQ(record.pos, seen.pos) << id;
    EXPECT_EQ(record.rangeUpper, seen.rangeUpper) << id;
  }
}

TEST(HeadlessObserver, AnOwnedDialogAndAHeldBoxComeAndGoAndTheBoxIsAnsweredByItsNumber) {
  Recorder recorder;
  UpdaterHarness harness;
  Watching watching(&recorder);
  harness.Open();

  headless::PostMessage(harness.Dialog(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND about = headless::WaitForDialog(IDD_ABOUTBOX, 20000);
  ASSERT_NE(nullptr, about);
  headless::Press(about, IDOK);
  ASSERT_TRUE(harness.WaitFor([] { return headless::FindDialog(IDD_ABOUTBOX) == nullptr; }));

  headless::HoldMessageBoxes(true);
  harness.Click(IDC_VERSION_CHECK);
  ASSERT_TRUE(harness.WaitFor([] { return headless::PendingMessageBoxes() == 1; }));
  unsigned number = 0;
  {
    std::lock_guard<std::mutex> hold(recorder.lock);
    number = recorder.lastBox;
  }
  EXPECT_FALSE(headless::AnswerBox(number + 1, IDOK));
  EXPECT_EQ(1u, headless::PendingMessageBoxes());
  EXPECT_TRUE(headless::AnswerBox(number, IDOK));
  EXPECT_FALSE(headless::AnswerBox(number, IDOK));  // answered once
  ASSERT_TRUE(harness.WaitUntilIdle());
  harness.Close();

  const std::string box = std::to_string(number);
  EXPECT_EQ((std::vector<std::string>{"dialog 103: 1 2 1000 1001 1002 1003 1004 1005 1006 1007 1008",
                                      "dialog 100 owned: -1 -1 1 1003", "destroyed 100",
                                      "box " + box + " Version Information", "closed " + box, "destroyed 103"}),
            recorder.Events());
}

}  // namespace
