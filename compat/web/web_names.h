// Names of kernel objects across the tabs of the page's site, in the web
// build: a named mutex is a Web Lock of the same name that the tab holds
// while the mutex is open (compat/web/name_locks.js), so the instance slots
// count the updater's open tabs as they count its processes on Windows. A
// tab that closes or reloads lets go of its locks, as a process that ends
// does. Named events stay within the tab: nothing shares one across processes.
#pragma once

namespace compat {
namespace web {

// The program has ended: its names are free for other tabs again, as a
// process's are when it exits (the tab itself stays open).
void ReleaseNamesAtExit();

}  // namespace web
}  // namespace compat
