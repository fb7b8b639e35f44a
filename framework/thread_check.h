// Which thread an operation belongs to, checked in debug builds. An object
// whose operations must run on the thread that made it keeps an OwningThread,
// and each such operation begins with TLB7_ASSERT_ON_THREAD(owner, "what").
// A call from another thread then aborts with a message that names the
// operation. Release builds (NDEBUG) check nothing.
#pragma once

#include <thread>

class OwningThread {
 public:
  OwningThread() : m_id(std::this_thread::get_id()) {}
  bool IsCurrent() const { return std::this_thread::get_id() == m_id; }
  // Writes which operation ran on the wrong thread, then aborts.
  [[noreturn]] static void Violated(const char* operation);

 private:
  const std::thread::id m_id;  // the thread that made the owner; never changes
};

#ifdef NDEBUG
#define TLB7_ASSERT_ON_THREAD(owner, operation) static_cast<void>(0)
#else
#define TLB7_ASSERT_ON_THREAD(owner, operation) \
  ((owner).IsCurrent() ? static_cast<void>(0) : OwningThread::Violated(operation))
#endif
