// The page's heartbeat in the web build (see page_heartbeat.h).
#include "compat/web/page_heartbeat.h"

#include "compat/real_time.h"
#include "compat/web/heard_time.h"

#include <emscripten/em_asm.h>
#include <emscripten/emscripten.h>

#include <atomic>
#include <cstdint>

namespace compat {
namespace web {
namespace {

// A shown tab's timer beats every 100 ms (a longer silence there is a task
// that holds the main thread, in which no MIDI comes either); a hidden tab's timers run at most
// once a second, later when the browser throttles them harder (every record
// of MIDI input beats too, and waits ask for beats once they have seen a
// silence).
constexpr int64_t kGraceShownMs = 250;
constexpr int64_t kGraceHiddenMs = 2500;

// One clock for the main thread and every program thread (the runtime's own
// lags on each thread by however late that thread heard of its start).
int64_t NowMs() {
  return static_cast<int64_t>(EM_ASM_DOUBLE({ return performance.timeOrigin + performance.now(); }));
}

// Built while the module starts, before the page or any thread can reach it;
// hidden until the page's first beat says otherwise.
HeardTime g_heard(NowMs(), kGraceHiddenMs);

// Set by a program thread that asked for a beat, cleared by the beat: one
// request at a time, however many threads wait (a held main thread would
// otherwise fill the runtime's queue of calls, and a full queue blocks).
std::atomic<bool> g_asked{false};

}  // namespace

void Heartbeat() {
  g_heard.Beat(NowMs());
  g_asked.store(false);
}

}  // namespace web

DWORD UnheardMilliseconds() { return static_cast<DWORD>(web::g_heard.Unheard(web::NowMs())); }

void AskForHeartbeat() {
  if (!web::g_asked.exchange(true)) MAIN_THREAD_ASYNC_EM_ASM({ tlb7Inbox.beat(); });
}

}  // namespace compat

// The page's timer, on the browser's main thread: `shown` says whether the tab is.
extern "C" EMSCRIPTEN_KEEPALIVE void tlb7_heartbeat(int shown) {
  compat::web::g_heard.Beat(compat::web::NowMs(),
                            shown != 0 ? compat::web::kGraceShownMs : compat::web::kGraceHiddenMs);
  compat::web::g_asked.store(false);
}
