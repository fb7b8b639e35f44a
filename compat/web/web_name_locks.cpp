// HoldSystemName in the web build (see web_names.h): a named mutex asks the
// page for a Web Lock of its name, taken only if no tab holds it, and waits
// for the answer (the browser's main thread answers it, never waiting itself).
#include "compat/named_objects.h"
#include "compat/web/web_names.h"

#include <emscripten/em_asm.h>
#include <emscripten/threading.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

using compat::ObjectKind;

// The page answers within a few milliseconds; past this the name counts as
// held elsewhere, so a stuck answer costs a slot, never a second owner.
constexpr auto kAnswerWait = std::chrono::seconds(10);

// What the page answers (name_locks.js): the number of the lock it now
// holds, or one of these.
constexpr int32_t kAnswerPending = 0;
constexpr int32_t kHeldElsewhere = -1;
constexpr int32_t kNoWebLocks = -2;

// A Web Lock this tab holds, by the page's number; given back on destruction.
class WebLockHold final : public compat::NameHold {
 public:
  explicit WebLockHold(int32_t number) : m_number(number) {}
  ~WebLockHold() override {
    if (m_number > 0) MAIN_THREAD_ASYNC_EM_ASM({ tlb7Names.release($0); }, m_number);
  }

  // The tab that holds the lock owns the mutex; a tab that found it held
  // never does.
  bool TryOwn() override { return m_number > 0; }

 private:
  const int32_t m_number;  // 0: the name is another tab's
};

// Asks the page for the lock `name`; the answer, or kHeldElsewhere when none
// came in time.
int32_t AskForLock(const std::string& name) {
  // The browser's main thread answers: it must not wait for itself.
  if (emscripten_is_main_browser_thread()) return kNoWebLocks;
  // The page writes the answer here from the browser's main thread. A late
  // answer would land after this call returned, so the cell is left to the
  // process then rather than freed.
  auto* answer = new std::atomic<int32_t>(kAnswerPending);
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the page writes the cell as one Int32");
  MAIN_THREAD_EM_ASM(
      {
        var cell = $1 >> 2;
        tlb7Names.claim(UTF8ToString($0), function(code) {
          Atomics.store(HEAP32, cell, code);
          Atomics.notify(HEAP32, cell);
        });
      },
      name.c_str(), answer);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  int32_t code = answer->load();
  while (code == kAnswerPending) {
    const auto left = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return kHeldElsewhere;  // `answer` stays: the page may still write it
    emscripten_futex_wait(answer, static_cast<uint32_t>(kAnswerPending), left);
    code = answer->load();
  }
  delete answer;
  return code;
}

}  // namespace

namespace compat {

SystemName HoldSystemName(const std::string& name, ObjectKind kind) {
  SystemName held;
  if (kind != ObjectKind::kMutex) return held;  // this tab's alone
  const int32_t answer = AskForLock(name);
  if (answer == kNoWebLocks) return held;  // a browser without Web Locks: every tab is alone
  held.created = answer > 0;
  held.hold = std::make_unique<WebLockHold>(answer > 0 ? answer : 0);
  return held;
}

namespace web {

void ReleaseNamesAtExit() {
  MAIN_THREAD_ASYNC_EM_ASM({ tlb7Names.releaseAll(); });
}

}  // namespace web
}  // namespace compat
