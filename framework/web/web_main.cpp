// The program's entry in the web build. The page calls it once MIDI access
// is granted; under PROXY_TO_PTHREAD it runs on a WebAssembly thread, so the
// dialogs' thread is never the browser's main thread.
#include "compat/web/page_inbox.h"
#include "compat/web/web_midi.h"
#include "compat/web/web_names.h"
#include "compat/web/web_shell.h"
#include "framework/framework.h"
#include "framework/web/page_json.h"
#include "framework/web/page_view.h"
#include "log/log_records.h"
#include "log/update_log.h"

namespace {

// The page sends its port list before it starts the program; this only
// bounds the wait if that ever went wrong.
constexpr DWORD kPortListWaitMs = 10000;
// How long Save Log waits at most for the log's last lines to reach its file.
constexpr int kLogWriteWaitMs = 1000;

// Save Log saves the run's file with every line recorded up to the click.
void WriteLogBeforeSaving() {
  if (UpdateLog* log = InstalledUpdateLog()) log->WaitWritten(kLogWriteWaitMs);
}

}  // namespace

int main() {
  web::ShowDialogsOnPage();
  web::InstallPageCommands();
  compat::web::InstallWebMidi();
  compat::web::SetBeforeFolderSaved(&WriteLogBeforeSaving);
  compat::web::StartPageInbox();
  compat::web::WaitForFirstPortList(kPortListWaitMs);
  const int result = AfxWinMain();
  compat::web::ReleaseNamesAtExit();
  web::PostToPage(web::JsonObject().Text("kind", "ended").Close());
  return result;
}
