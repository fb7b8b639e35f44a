// Kernel services of the native build: handles, events, named mutexes that
// work across processes, Sleep and waits on a test-settable clock, the heap.
#pragma once

#include "compat/win_types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ALREADY_EXISTS 183u

#define HEAP_ZERO_MEMORY 0x00000008u

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2

typedef int errno_t;

DWORD GetLastError();
void SetLastError(DWORD code);
BOOL CloseHandle(HANDLE handle);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

void Sleep(DWORD milliseconds);
DWORD GetTickCount();
DWORD GetCurrentThreadId();

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

errno_t strcpy_s(char* destination, size_t size, const char* source);
int wsprintfA(LPSTR destination, LPCSTR format, ...);

namespace compat {

// Test clock: every Sleep, every timed wait and GetTickCount run `factor`
// times faster than real time (1 = real time, the default).
void SetClockFactor(double factor);
double ClockFactor();
// Real microseconds that `milliseconds` of product time take at the current factor.
long long RealMicroseconds(DWORD milliseconds);
// Test hook: while held (holds nest), GetTickCount stands still; sleeps and
// timed waits are not affected. A test device holds it while it lets the
// device answer, so the host's deadlines do not depend on how fast threads run.
void HoldClock(bool hold);

// Folder that holds the named kernel objects of this machine, shared by every
// process that uses the same folder. Default: $TLB7_COMPAT_NAMESPACE or
// /tmp/tlb7-compat-<uid>.
void SetObjectNamespace(const char* directory);
const char* ObjectNamespace();

// Test hooks on the heap: the n-th next HeapAlloc (1 = the next) fails.
void FailNthHeapAlloc(int n);
long long LiveHeapBlocks();
// Test hook: kernel objects (events, mutexes) whose handles are still open.
size_t OpenHandleCount();

}  // namespace compat
