// The input device: stream parsing into buffers, and the driver thread that
// hands buffers and messages back through the callback.
#include "sim/midi_in_device.h"

#include <algorithm>
#include <string>

#include "sim/midi_bytes.h"
#include "sim/midi_codes.h"
#include "sim/sim_clock.h"

namespace sim {

namespace {

// Modelled milliseconds as a real duration on the driver's clock.
std::chrono::steady_clock::duration Modelled(double milliseconds) {
  double scale = TimeScale();
  if (scale <= 0) scale = 1;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(milliseconds / scale));
}

constexpr double kClockMs = 20;     // MIDI clock at 125 beats a minute
constexpr double kSensingMs = 300;  // active sensing
constexpr uint32_t kRealTimeSpacing = 64;

}  // namespace

MidiInDevice::MidiInDevice(std::shared_ptr<InputPort> port, const HeaderAccess& access, FaultPlan& faults,
                           const InputDelivery& delivery, Callback callback, Straggle straggle)
    : m_port(std::move(port)),
      m_access(access),
      m_faults(faults),
      m_delivery(delivery),
      m_callback(std::move(callback)),
      m_straggle(std::move(straggle)),
      m_random(delivery.seed) {}

MidiInDevice::~MidiInDevice() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closing = true;
    m_silent = true;
    m_changed.notify_all();
  }
  Finish();
}

void MidiInDevice::Open() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_thread = std::thread([this] { Run(); });
    m_threadId = m_thread.get_id();
  }
  m_port->Listen(this);
}

bool MidiInDevice::OnDriverThread() const { return std::this_thread::get_id() == m_threadId; }

uint32_t MidiInDevice::Prepare(void* header) {
  if (!header || !m_access.data(header)) return result::kInvalidParam;
  m_access.changeFlags(header, header_flag::kPrepared, 0);
  return result::kNoError;
}

uint32_t MidiInDevice::Unprepare(void* header) {
  if (!header) return result::kInvalidParam;
  if (m_access.flags(header) & header_flag::kInQueue) return result::kStillPlaying;
  m_access.changeFlags(header, 0, header_flag::kPrepared);
  return result::kNoError;
}

uint32_t MidiInDevice::AddBuffer(void* header) {
  if (!header) return result::kInvalidParam;
  uint32_t flags = m_access.flags(header);
  if (!(flags & header_flag::kPrepared)) return result::kUnprepared;
  if (flags & header_flag::kInQueue) return result::kStillPlaying;
  if (!m_access.data(header) || m_access.length(header) == 0) return result::kInvalidParam;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_closing) return result::kInvalidHandle;
  m_access.setRecorded(header, 0);
  m_access.changeFlags(header, header_flag::kInQueue, header_flag::kDone);
  m_held.push_back(header);
  Pump();
  return result::kNoError;
}

uint32_t MidiInDevice::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_started) {
    m_started = true;
    m_startTime = std::chrono::steady_clock::now();
    m_nextClock = m_startTime + Modelled(kClockMs);
    m_nextSensing = m_startTime + Modelled(kSensingMs);
    m_changed.notify_all();
  }
  return result::kNoError;
}

void MidiInDevice::StopLocked() {
  m_started = false;
  m_pending.clear();
  m_inSysEx = false;
  m_runningStatus = 0;
  m_waiting = false;
  m_dropping = false;
  if (m_current) ReturnCurrent(message::kInLongData);
}

uint32_t MidiInDevice::Stop() {
  std::unique_lock<std::mutex> hold(m_lock);
  StopLocked();
  WaitDelivered(hold);
  return result::kNoError;
}

uint32_t MidiInDevice::Reset() {
  std::unique_lock<std::mutex> hold(m_lock);
  StopLocked();
  while (!m_held.empty()) {
    TakeBuffer();
    ReturnCurrent(message::kInLongData);
  }
  WaitDelivered(hold);
  return result::kNoError;
}

uint32_t MidiInDevice::BeginClose() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_current || !m_held.empty()) return result::kStillPlaying;
  m_closing = true;
  m_started = false;
  m_pending.clear();
  m_changed.notify_all();
  return result::kNoError;
}

void MidiInDevice::Finish() {
  m_port->StopListening(this);
  if (m_thread.joinable() && !OnDriverThread()) m_thread.join();
}

void MidiInDevice::WaitDelivered(std::unique_lock<std::mutex>& hold) {
  if (OnDriverThread()) return;  // the callback itself: the notices follow once it returns
  uint64_t target = m_posted;
  m_changed.wait(hold, [&] { return m_delivered >= target || m_finished; });
}

void MidiInDevice::OnBytes(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_started || m_closing || m_pending.size() + bytes.size() > kPendingLimit) {
    ++m_dropped;
    return;
  }
  m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
  Pump();
}

uint64_t MidiInDevice::DroppedDeliveries() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_dropped;
}

uint32_t MidiInDevice::Now() const {
  double scale = TimeScale();
  if (scale <= 0) scale = 1;
  auto elapsed = std::chrono::steady_clock::now() - m_startTime;
  return static_cast<uint32_t>(std::chrono::duration<double, std::milli>(elapsed).count() * scale);
}

void MidiInDevice::TakeBuffer() {
  m_current = m_held.front();
  m_held.pop_front();
  m_recorded = 0;
  m_pieceLimit = m_delivery.randomPieces
                     ? std::uniform_int_distribution<uint32_t>(1, InputDelivery::kRandomPieceMost)(m_random)
                     : m_delivery.pieceBytes;
}

bool MidiInDevice::TakeBufferOrWait() {
  if (m_current) return true;
  // A buffer queued after the wait ran out comes too late for this message
  // (the driver thread may have been busy with a slow callback meanwhile).
  if (WaitedTooLong()) {
    DropWaiting();
    return false;
  }
  if (m_held.empty()) {
    if (!m_waiting) {
      m_waiting = true;
      m_waitingSince = Clock::now();
      m_changed.notify_all();  // the driver thread keeps the time
    }
    return false;
  }
  m_waiting = false;
  TakeBuffer();
  return true;
}

void MidiInDevice::Place(uint8_t byte) { m_access.data(m_current)[m_recorded++] = byte; }

bool MidiInDevice::CurrentFull() const {
  return m_recorded >= m_access.length(m_current) || (m_pieceLimit != 0 && m_recorded >= m_pieceLimit);
}

void MidiInDevice::ReturnCurrent(uint32_t message) {
  Notice notice;
  notice.message = message;
  notice.header = m_current;
  notice.recorded = m_recorded;
  notice.time = m_started ? Now() : 0;
  m_notices.push_back(notice);
  ++m_posted;
  m_current = nullptr;
  m_recorded = 0;
  m_flushArmed = false;
  m_changed.notify_all();
}

void MidiInDevice::Post(uint32_t message, uint32_t word) {
  Notice notice;
  notice.message = message;
  notice.word = word;
  notice.time = Now();
  m_notices.push_back(notice);
  ++m_posted;
  m_changed.notify_all();
}

// Places pending bytes until they are used up or a SysEx byte finds no buffer.
void MidiInDevice::Pump() {
  while (!m_pending.empty()) {
    uint8_t byte = m_pending.front();
    if (IsRealTime(byte)) {
      Post(IsUndefinedStatus(byte) ? message::kInError : message::kInData, byte);
      m_pending.pop_front();
      continue;
    }
    if (m_dropping) {
      // The rest of a message dropped for want of a buffer.
      if (byte < 0x80 || byte == 0xF7) {
        m_pending.pop_front();
        if (byte == 0xF7) m_dropping = false;
        continue;
      }
      m_dropping = false;
    }
    if (m_inSysEx) {
      if (byte >= 0x80 && byte != 0xF7) {
        // Any other status byte (a new F0 too) cuts the message short.
        m_inSysEx = false;
        if (m_current) ReturnCurrent(message::kInLongError);
        continue;
      }
      if (!TakeBufferOrWait()) {
        if (m_dropping) continue;  // dropped: its remaining bytes are skipped
        return;
      }
      if (m_delivery.realTimeInSysEx && m_realTimeAt != m_sysExIndex &&
          (byte == 0xF7 || m_sysExIndex % kRealTimeSpacing == 1)) {
        // A real-time byte stands inside the message, as MIDI allows.
        m_realTimeAt = m_sysExIndex;
        Place(m_nextRealTime);
        m_nextRealTime = m_nextRealTime == 0xF8 ? 0xFE : 0xF8;
        if (CurrentFull()) ReturnCurrent(message::kInLongData);
        continue;
      }
      Place(byte);
      ++m_sysExIndex;
      m_pending.pop_front();
      if (byte == 0xF7) {
        m_inSysEx = false;
        if (m_corrupt) {
          ReturnCurrent(message::kInLongError);
        } else if (m_delivery.gather && !CurrentFull()) {
          // Kept for messages that follow closely; the driver thread flushes it.
          m_flushArmed = true;
          m_flushAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double, std::milli>(InputDelivery::kGatherMs));
          m_changed.notify_all();
        } else {
          ReturnCurrent(message::kInLongData);
        }
      } else if (CurrentFull()) {
        ReturnCurrent(message::kInLongData);  // full: the rest goes in the next buffer
      }
      continue;
    }
    if (byte == 0xF0) {
      if (!TakeBufferOrWait()) {
        if (m_dropping) continue;
        return;  // waits, bounded by kPendingLimit (or the drop wait), for a buffer
      }
      if (m_corruptNext < 0) m_corruptNext = m_faults.Trigger(Effect::kCorruptInput) ? 1 : 0;
      const bool corrupt = m_corruptNext == 1;
      if (corrupt && m_recorded > 0) {
        // A message that comes back as an error never shares a buffer with whole ones.
        ReturnCurrent(message::kInLongData);
        continue;
      }
      m_corruptNext = -1;
      m_flushArmed = false;  // a message in progress: the buffer waits for it
      Place(byte);
      m_pending.pop_front();
      m_inSysEx = true;
      m_sysExIndex = 1;
      m_realTimeAt = 0;
      m_runningStatus = 0;
      m_corrupt = corrupt;
      if (CurrentFull()) ReturnCurrent(message::kInLongData);
      continue;
    }
    uint8_t status = byte >= 0x80 ? byte : m_runningStatus;
    if (status == 0 || byte == 0xF7 || IsUndefinedStatus(status)) {
      Post(message::kInError, byte);  // a data byte without status, or a stray status
      m_pending.pop_front();
      continue;
    }
    size_t first = byte >= 0x80 ? 1 : 0;
    size_t needed = DataBytesOf(status);
    size_t available = 0;
    while (available < needed && first + available < m_pending.size() && m_pending[first + available] < 0x80) {
      ++available;
    }
    if (available < needed) {
      if (first + available == m_pending.size()) return;  // the rest has not come yet
      // A status byte arrived before the data bytes: what came is an error.
      uint32_t word = 0;
      for (size_t i = 0; i < first + available; ++i) word |= static_cast<uint32_t>(m_pending[i]) << (8 * i);
      Post(message::kInError, word);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(first + available));
      continue;
    }
    uint32_t word = status;
    for (size_t i = 0; i < needed; ++i) word |= static_cast<uint32_t>(m_pending[first + i]) << (8 * (i + 1));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(first + needed));
    if (status <= 0xEF) {
      m_runningStatus = status;
    } else {
      m_runningStatus = 0;
    }
    Post(message::kInData, word);
  }
}

bool MidiInDevice::WaitedTooLong() const {
  return m_waiting && m_delivery.dropWaitMs >= 0 && Clock::now() >= m_waitingSince + Modelled(m_delivery.dropWaitMs);
}

void MidiInDevice::DropWaiting() {
  // As a stack that keeps nothing for a program without a buffer queued.
  m_waiting = false;
  if (m_inSysEx) {
    m_inSysEx = false;
  } else if (!m_pending.empty() && m_pending.front() == 0xF0) {
    m_pending.pop_front();
  }
  m_dropping = true;
  m_corruptNext = -1;
  m_faults.RecordDroppedSysEx("no input buffer queued for " + std::to_string(m_delivery.dropWaitMs) + " ms");
}

MidiInDevice::Clock::time_point MidiInDevice::RunTimers() {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  if (m_flushArmed && m_current) {
    if (now >= m_flushAt) {
      ReturnCurrent(message::kInLongData);
    } else {
      next = std::min(next, m_flushAt);
    }
  }
  if (m_waiting && m_delivery.dropWaitMs >= 0) {
    const Clock::time_point due = m_waitingSince + Modelled(m_delivery.dropWaitMs);
    if (now >= due && !m_current) {
      DropWaiting();
      Pump();
      return now;  // look again: the bytes after it may wait in turn
    } else {
      next = std::min(next, due);
    }
  }
  if (m_delivery.clockStream && m_started) {
    if (now >= m_nextClock) {
      Post(message::kInData, 0xF8);
      m_nextClock = std::max(m_nextClock + Modelled(kClockMs), now + Modelled(kClockMs) / 2);
    }
    if (now >= m_nextSensing) {
      Post(message::kInData, 0xFE);
      m_nextSensing = std::max(m_nextSensing + Modelled(kSensingMs), now + Modelled(kSensingMs) / 2);
    }
    next = std::min({next, m_nextClock, m_nextSensing});
  }
  return next;
}

void MidiInDevice::Run() {
  { std::lock_guard<std::mutex> started(m_lock); }  // Open has recorded this thread's id
  if (m_callback) m_callback(message::kInOpen, 0, 0);
  std::unique_lock<std::mutex> hold(m_lock);
  while (true) {
    if (!m_notices.empty()) {
      Notice notice = m_notices.front();
      m_notices.pop_front();
      if (m_silent) continue;
      hold.unlock();
      uintptr_t parameter = notice.word;
      if (notice.header && m_delivery.callbackMs > 0) SleepModelled(m_delivery.callbackMs);
      if (notice.header) {
        m_access.setRecorded(notice.header, notice.recorded);
        m_access.changeFlags(notice.header, header_flag::kDone, header_flag::kInQueue);
        parameter = reinterpret_cast<uintptr_t>(notice.header);
      }
      const bool data = notice.message == message::kInData || (notice.header && notice.recorded > 0);
      const bool late = data && m_straggle && m_faults.Trigger(Effect::kCallbackLate);
      if (data && m_straggle && m_callback && (late || m_faults.Trigger(Effect::kCallbackPaused))) {
        // Counted as delivered now: nothing of the device waits for it.
        Callback callback = m_callback;
        const uint32_t message = notice.message;
        const uint32_t time = notice.time;
        m_straggle(late, [callback, message, parameter, time] { callback(message, parameter, time); });
      } else if (m_callback) {
        m_callback(notice.message, parameter, notice.time);
      }
      hold.lock();
      ++m_delivered;
      m_changed.notify_all();
      continue;
    }
    if (m_closing) break;
    const Clock::time_point next = RunTimers();
    if (!m_notices.empty()) continue;
    if (next == Clock::time_point::max()) {
      m_changed.wait(hold);
    } else {
      m_changed.wait_until(hold, next);
    }
  }
  m_finished = true;
  m_changed.notify_all();
  bool silent = m_silent;
  hold.unlock();
  if (m_callback && !silent) m_callback(message::kInClose, 0, 0);
}

}  // namespace sim
