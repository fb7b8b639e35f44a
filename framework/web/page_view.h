// The web back end's side of the page: what the dialogs' records become on
// the page, and what the page sends back. The records are the headless back
// end's (framework/headless/); every change of them is posted to the page
// as one JSON text, in the order the changes happen, and drawn there by
// framework/web/dialog_view.js on the browser's main thread. Nothing here
// waits for the page.
#pragma once

#include <string>

namespace web {

// Posts one JSON text to the page's view (tlb7View.receive); never waits.
void PostToPage(const std::string& json);

// Shows the dialogs on the page from now on, and holds every message box
// until the page answers it.
void ShowDialogsOnPage();

// Before the inbox starts: takes the page's clicks, system menu commands
// and box answers (page_commands.cpp).
void InstallPageCommands();

}  // namespace web
