// The dialogs' records as the page draws them (see page_view.h).
#include "framework/web/page_view.h"

#include "framework/headless/headless_observer.h"
#include "framework/web/page_json.h"

#include <emscripten/em_asm.h>

#include <cstdlib>
#include <cstring>

namespace web {
namespace {

long long HandleNumber(HWND handle) { return static_cast<long long>(reinterpret_cast<uintptr_t>(handle)); }

// What changes in a control, with the bits the page draws from.
JsonObject ControlJson(const headless::ControlState& control) {
  std::vector<std::string> items;
  for (const std::string& item : control.items) items.push_back(JsonText(item));
  JsonObject json;
  json.Number("id", control.id)
      .Text("text", control.text)
      .Flag("enabled", control.enabled)
      .Flag("visible", control.visible)
      .Value("items", JsonArray(items))
      .Number("selection", control.curSel)
      .Number("lower", control.rangeLower)
      .Number("upper", control.rangeUpper)
      .Number("position", control.pos);
  return json;
}

class PageView : public headless::StateObserver {
 public:
  void DialogCreated(HWND dialog, HWND owner, int templateId, const std::string& title,
                     const std::vector<headless::ControlState>& controls) override {
    const compat::DialogTemplate* layout = compat::FindDialogTemplate(templateId);
    if (layout == nullptr) return;
    std::vector<std::string> drawn;
    for (size_t i = 0; i < controls.size() && i < static_cast<size_t>(layout->controlCount); ++i) {
      const compat::DialogControlTemplate& place = layout->controls[i];
      drawn.push_back(ControlJson(controls[i])
                          .Text("kind", place.kind != nullptr ? place.kind : "")
                          .Number("style", place.style)
                          .Value("box", JsonArray({std::to_string(place.x), std::to_string(place.y),
                                                   std::to_string(place.cx), std::to_string(place.cy)}))
                          .Close());
    }
    PostToPage(JsonObject()
                   .Text("kind", "dialog")
                   .Number("dialog", HandleNumber(dialog))
                   .Number("owner", HandleNumber(owner))
                   .Number("template", templateId)
                   .Text("title", title)
                   .Value("size", JsonArray({std::to_string(layout->cx), std::to_string(layout->cy)}))
                   .Value("controls", JsonArray(drawn))
                   .Close());
  }

  void DialogDestroyed(HWND dialog) override {
    PostToPage(JsonObject().Text("kind", "destroyed").Number("dialog", HandleNumber(dialog)).Close());
  }

  void TitleChanged(HWND dialog, const std::string& title) override {
    PostToPage(JsonObject().Text("kind", "title").Number("dialog", HandleNumber(dialog)).Text("title", title).Close());
  }

  void ControlChanged(HWND dialog, const headless::ControlState& control) override {
    PostToPage(JsonObject()
                   .Text("kind", "control")
                   .Number("dialog", HandleNumber(dialog))
                   .Value("control", ControlJson(control).Close())
                   .Close());
  }

  void SystemMenuChanged(HWND dialog, const std::vector<headless::MenuItemRecord>& items) override {
    std::vector<std::string> listed;
    for (const headless::MenuItemRecord& item : items) {
      listed.push_back(JsonObject()
                           .Flag("separator", (item.flags & MF_SEPARATOR) != 0)
                           .Number("command", static_cast<long long>(item.id))
                           .Text("text", item.text)
                           .Close());
    }
    PostToPage(
        JsonObject().Text("kind", "menu").Number("dialog", HandleNumber(dialog)).Value("items", JsonArray(listed)).Close());
  }

  void BoxShown(unsigned number, const headless::MessageBoxRecord& box) override {
    PostToPage(JsonObject()
                   .Text("kind", "box")
                   .Number("number", number)
                   .Number("owner", HandleNumber(box.owner))
                   .Text("caption", box.caption)
                   .Text("text", box.text)
                   .Number("type", box.type)
                   .Close());
  }

  void BoxClosed(unsigned number) override {
    PostToPage(JsonObject().Text("kind", "boxClosed").Number("number", number).Close());
  }
};

}  // namespace

void PostToPage(const std::string& json) {
  // The page frees the copy once it has read it.
  char* copy = static_cast<char*>(std::malloc(json.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, json.c_str(), json.size() + 1);
  MAIN_THREAD_ASYNC_EM_ASM(
      {
        var text = UTF8ToString($0);
        _free($0);
        tlb7View.receive(text);
      },
      copy);
}

void ShowDialogsOnPage() {
  static PageView view;  // lives as long as the program
  headless::SetStateObserver(&view);
  headless::HoldMessageBoxes(true);
}

}  // namespace web
