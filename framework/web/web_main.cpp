// The program's entry in the web build. The page calls it once MIDI access
// is granted; under PROXY_TO_PTHREAD it runs on a WebAssembly thread, so the
// dialogs' thread is never the browser's main thread.
#include "compat/web/page_inbox.h"
#include "compat/web/web_midi.h"
#include "framework/framework.h"
#include "framework/web/page_json.h"
#include "framework/web/page_view.h"

namespace {
// The page sends its port list before it starts the program; this only
// bounds the wait if that ever went wrong.
constexpr DWORD kPortListWaitMs = 10000;
}  // namespace

int main() {
  web::ShowDialogsOnPage();
  web::InstallPageCommands();
  compat::web::InstallWebMidi();
  compat::web::StartPageInbox();
  compat::web::WaitForFirstPortList(kPortListWaitMs);
  const int result = AfxWinMain();
  web::PostToPage(web::JsonObject().Text("kind", "ended").Close());
  return result;
}
