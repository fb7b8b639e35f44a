// How a driver's input callback finds its port. The instance data that
// midiInOpen gets is a key, never the port's address: each open of a device
// has a key of its own, looked up under one lock at every callback together
// with the handle the callback names. A callback whose key was closed, or
// whose handle is not the one its key was opened with, reaches nothing; and
// closing a key waits for the callbacks already inside the port. So a late
// callback never touches freed buffers, another open's queue or a destroyed
// port.
//
// Threads: the window's thread opens, binds and closes keys (the port's
// Start, Stop and destructor); the drivers' callback threads deliver.
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

class CMidiInPort;

class InputRoutes {
 public:
  // The process's routes; never destroyed, so a callback at exit finds them.
  static InputRoutes& Process();

  // A new key for one open of `port` (never 0, never given twice).
  DWORD_PTR Open(CMidiInPort* port);
  // The handle the driver gave that open: callbacks must name it.
  void Bind(DWORD_PTR key, HMIDIIN handle);
  // No callback reaches the port through `key` any more; returns once those
  // inside it have returned. Never from a callback.
  void Close(DWORD_PTR key);
  // A callback: the port's OnMidiInput when `key` is open and bound to `handle`.
  void Deliver(DWORD_PTR key, HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

 private:
  struct Route {
    CMidiInPort* port = nullptr;
    HMIDIIN handle = nullptr;
    int inside = 0;  // callbacks now in the port
    bool closing = false;
  };

  // The routes and the last key: the window's thread (Open, Bind, Close) and
  // the drivers' callback threads (Deliver), under m_lock.
  std::mutex m_lock;
  std::condition_variable m_left;  // a callback left its port
  std::map<DWORD_PTR, Route> m_routes;
  DWORD_PTR m_lastKey = 0;
};
