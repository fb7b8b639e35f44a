// The output device's queue and its driver thread.
#include "sim/midi_out_device.h"

#include <chrono>

#include "sim/midi_bytes.h"
#include "sim/midi_codes.h"
#include "sim/sim_clock.h"

namespace sim {
namespace {

std::chrono::steady_clock::duration LinkTime(size_t bytes, double bytesPerSecond) {
  if (bytesPerSecond <= 0) return std::chrono::steady_clock::duration::zero();
  double scale = TimeScale();
  if (scale <= 0) scale = 1;
  double microseconds = static_cast<double>(bytes) * 1e6 / bytesPerSecond / scale;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::micro>(microseconds));
}

}  // namespace

size_t ShortMessageLength(uint32_t word, uint8_t runningStatus) {
  uint8_t status = static_cast<uint8_t>(word & 0xFF);
  if (status < 0x80) return runningStatus ? DataBytesOf(runningStatus) : 0;
  if (status == 0xF0 || status == 0xF7) return 0;  // SysEx goes by midiOutLongMsg
  return 1 + DataBytesOf(status);
}

MidiOutDevice::MidiOutDevice(std::shared_ptr<OutputPort> port, const HeaderAccess& access, FaultPlan& faults,
                             const std::atomic<double>& linkBytesPerSecond, Callback callback)
    : m_port(std::move(port)), m_access(access), m_faults(faults), m_link(linkBytesPerSecond),
      m_callback(std::move(callback)) {}

MidiOutDevice::~MidiOutDevice() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closing = true;
    m_silent = true;
    m_queue.clear();
    m_finished = m_queued;
    m_doneNotices.clear();
    ++m_generation;
    m_changed.notify_all();
  }
  Finish();
}

void MidiOutDevice::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_thread = std::thread([this] { Run(); });
  m_threadId = m_thread.get_id();
}

bool MidiOutDevice::OnDriverThread() const { return std::this_thread::get_id() == m_threadId; }

bool MidiOutDevice::SendUnplugged() const { return m_faults.Unplugged() || m_port->Unplugged(); }

uint32_t MidiOutDevice::Prepare(void* header) {
  if (!header || !m_access.data(header)) return result::kInvalidParam;
  m_access.changeFlags(header, header_flag::kPrepared, 0);
  return result::kNoError;
}

uint32_t MidiOutDevice::Unprepare(void* header) {
  if (!header) return result::kInvalidParam;
  if (m_access.flags(header) & header_flag::kInQueue) return result::kStillPlaying;
  m_access.changeFlags(header, 0, header_flag::kPrepared);
  return result::kNoError;
}

uint32_t MidiOutDevice::LongMessage(void* header) {
  if (!header) return result::kInvalidParam;
  uint32_t flags = m_access.flags(header);
  if (!(flags & header_flag::kPrepared)) return result::kUnprepared;
  if (flags & header_flag::kInQueue) return result::kStillPlaying;
  Item item;
  item.header = header;
  item.data = m_access.data(header);
  item.length = m_access.length(header);
  if (!item.data || item.length == 0 || item.length > kMaxLongMessage) return result::kInvalidParam;
  if (SendUnplugged()) return result::kNoDriver;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_closing) return result::kInvalidHandle;
  m_access.changeFlags(header, header_flag::kInQueue, header_flag::kDone);
  m_faults.Sent(item.data, item.length);
  item.stalled = m_faults.Trigger(Effect::kDoneNeverComes);
  if (!item.stalled && m_faults.Trigger(Effect::kDoneLate)) item.stalled = item.late = true;
  if (!item.stalled && m_faults.Trigger(Effect::kHeldUntilReleased)) item.stalled = item.held = true;
  m_queue.push_back(std::move(item));
  ++m_queued;
  m_changed.notify_all();
  return result::kNoError;
}

uint32_t MidiOutDevice::ShortMessage(uint32_t word) {
  if (SendUnplugged()) return result::kNoDriver;
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_closing) return result::kInvalidHandle;
  // Busy with a long message that never completes: the short one cannot pass.
  for (const Item& queued : m_queue) {
    if (queued.stalled) return result::kNotReady;
  }
  size_t length = ShortMessageLength(word, m_runningStatus);
  if (length == 0) return result::kInvalidParam;
  uint8_t status = static_cast<uint8_t>(word & 0xFF);
  if (status >= 0x80 && status <= 0xEF) m_runningStatus = status;
  if (status >= 0xF0 && status <= 0xF7) m_runningStatus = 0;
  Item item;
  for (size_t i = 0; i < length; ++i) item.shortBytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  m_queue.push_back(std::move(item));
  uint64_t ticket = m_queued++;
  m_changed.notify_all();
  // As a real driver: the call returns once the message is on its way. Its
  // own callback cannot wait for the driver thread.
  if (!OnDriverThread()) m_changed.wait(hold, [&] { return m_finished > ticket; });
  return result::kNoError;
}

uint32_t MidiOutDevice::Reset() {
  std::unique_lock<std::mutex> hold(m_lock);
  ++m_generation;
  std::deque<Item> kept;
  for (Item& item : m_queue) {
    if (item.late && !item.lateArmed) {
      // A driver that finishes long after it was told to give the header back.
      item.lateArmed = true;
      item.lateDue = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::milli>(2000.0 / (TimeScale() > 0 ? TimeScale() : 1)));
    }
    if (item.late || item.held) {
      kept.push_back(std::move(item));
      continue;
    }
    if (!item.header) continue;
    m_access.changeFlags(item.header, header_flag::kDone, header_flag::kInQueue);
    m_doneNotices.push_back(item.header);
  }
  m_queue.swap(kept);
  m_finished = m_queued - m_queue.size();  // what a reset kept is finished later
  m_runningStatus = 0;
  m_changed.notify_all();
  if (!OnDriverThread()) m_changed.wait(hold, [this] { return !m_inFlight; });
  return result::kNoError;
}

void MidiOutDevice::ReleaseHeld() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::deque<Item> kept;
  for (Item& item : m_queue) {
    if (!item.held) {
      kept.push_back(std::move(item));
      continue;
    }
    m_access.changeFlags(item.header, header_flag::kDone, header_flag::kInQueue);
    m_doneNotices.push_back(item.header);
    ++m_finished;
  }
  m_queue.swap(kept);
  m_changed.notify_all();
}

uint32_t MidiOutDevice::BeginClose() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (const Item& queued : m_queue) {
    if (queued.header) return result::kStillPlaying;
  }
  m_closing = true;
  m_changed.notify_all();
  return result::kNoError;
}

void MidiOutDevice::Finish() {
  if (m_thread.joinable() && !OnDriverThread()) m_thread.join();
}

void MidiOutDevice::Run() {
  { std::lock_guard<std::mutex> started(m_lock); }  // Start has recorded this thread's id
  if (m_callback) m_callback(message::kOutOpen, 0);
  std::unique_lock<std::mutex> hold(m_lock);
  std::vector<uint8_t> bytes;
  while (true) {
    if (!m_doneNotices.empty()) {
      std::deque<void*> notices;
      notices.swap(m_doneNotices);
      hold.unlock();
      for (void* header : notices) {
        if (m_callback) m_callback(message::kOutDone, reinterpret_cast<uintptr_t>(header));
      }
      hold.lock();
      continue;
    }
    if (!m_queue.empty() && m_queue.front().late && m_queue.front().lateArmed) {
      // Late, but it comes: the bytes are read and the header written now.
      const auto due = m_queue.front().lateDue;
      if (std::chrono::steady_clock::now() < due) {
        m_changed.wait_until(hold, due);
        continue;
      }
      Item item = std::move(m_queue.front());
      m_queue.pop_front();
      bytes.assign(item.data, item.data + item.length);
      m_access.changeFlags(item.header, header_flag::kDone, header_flag::kInQueue);
      m_doneNotices.push_back(item.header);
      ++m_finished;
      hold.unlock();
      m_port->Send(bytes.data(), bytes.size());
      hold.lock();
      m_changed.notify_all();
      continue;
    }
    if (!m_queue.empty() && !m_queue.front().stalled) {
      const Item& item = m_queue.front();
      if (item.header) {
        bytes.assign(item.data, item.data + item.length);
      } else {
        bytes = item.shortBytes;
      }
      void* header = item.header;
      uint64_t generation = m_generation;
      m_inFlight = true;
      auto deadline = std::chrono::steady_clock::now() + LinkTime(bytes.size(), m_link.load());
      m_changed.wait_until(hold, deadline, [&] { return m_generation != generation; });
      if (m_generation == generation) {
        hold.unlock();
        m_port->Send(bytes.data(), bytes.size());
        hold.lock();
      }
      m_inFlight = false;
      if (m_generation == generation) {
        m_queue.pop_front();
        ++m_finished;
        if (header) {
          m_access.changeFlags(header, header_flag::kDone, header_flag::kInQueue);
          m_doneNotices.push_back(header);
        }
      }
      m_changed.notify_all();
      continue;
    }
    if (m_closing) break;
    m_changed.wait(hold);
  }
  bool silent = m_silent;
  hold.unlock();
  if (m_callback && !silent) m_callback(message::kOutClose, 0);
}

}  // namespace sim
