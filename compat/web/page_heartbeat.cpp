// The page's heartbeat in the web build (see page_heartbeat.h).
#include "compat/web/page_heartbeat.h"

#include "compat/real_time.h"
#include "compat/web/heard_time.h"

#include <emscripten/em_asm.h>
#include <emscripten/emscripten.h>

#include <chrono>
#include <cstdint>

namespace compat {
namespace web {
namespace {

// A shown tab's timer beats every 100 ms; a hidden tab's timers run at most
// once a second, later when the browser throttles them harder (every record
// of MIDI input beats too, and waits ask for beats once they have seen a
// silence).
constexpr int64_t kGraceShownMs = 500;
constexpr int64_t kGraceHiddenMs = 2500;

// The program's threads share this clock with the main thread (the runtime
// corrects each thread's drift when it starts).
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Built while the module starts, before the page or any thread can reach it;
// hidden until the page's first beat says otherwise.
HeardTime g_heard(NowMs(), kGraceHiddenMs);

}  // namespace

void Heartbeat() { g_heard.Beat(NowMs()); }

}  // namespace web

DWORD UnheardMilliseconds() { return static_cast<DWORD>(web::g_heard.Unheard(web::NowMs())); }

void AskForHeartbeat() {
  MAIN_THREAD_ASYNC_EM_ASM({ tlb7Inbox.beat(); });
}

}  // namespace compat

// The page's timer, on the browser's main thread: `shown` says whether the tab is.
extern "C" EMSCRIPTEN_KEEPALIVE void tlb7_heartbeat(int shown) {
  compat::web::g_heard.Beat(compat::web::NowMs(),
                            shown != 0 ? compat::web::kGraceShownMs : compat::web::kGraceHiddenMs);
}
