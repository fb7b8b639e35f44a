// The shell's services in the web build (web_shell.cpp): the local
// application data folder is /local in the page's own memory, which the page
// keeps in the site's storage (compat/web/page_files.js); "opening" the log
// folder saves this run's log as a download.
#pragma once

namespace compat {
namespace web {

// Called before the page saves a folder's files, on the thread that opens
// the folder: lets what is still on its way to the files land first.
using BeforeFolderSaved = void (*)();
void SetBeforeFolderSaved(BeforeFolderSaved hook);

}  // namespace web
}  // namespace compat
