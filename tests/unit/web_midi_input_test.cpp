// An open MIDI input of the web build's WinMM: what the browser delivers,
// whole or in pieces, lands in the caller's queued buffers as a driver's
// input does, and Stop, Reset and Close keep the driver's promises about
// the buffers it holds and the callbacks it makes.
#include "compat/web/web_midi_input.h"

#include "platform/header_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using compat::web::WebMidiInput;

const std::vector<uint8_t> kIdentityReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x42, 0x4B, 0x01,
                                             0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7};
const std::vector<uint8_t> kShortSysEx = {0xF0, 0x42, 0x30, 0xF7};

// Buffers as the product queues them, and every callback as text:
// "data 0x..." for MIM_DATA, "long <bytes>" or "error <bytes>" for a buffer.
class InputFixture {
 public:
  explicit InputFixture(size_t bufferSize = 64, int buffers = 4)
      : m_input([this](UINT message, DWORD_PTR first, DWORD_PTR) { Record(message, first); }) {
    m_buffers.resize(static_cast<size_t>(buffers));
    m_headers.resize(static_cast<size_t>(buffers));
    for (int i = 0; i < buffers; ++i) {
      m_buffers[static_cast<size_t>(i)].resize(bufferSize);
      MIDIHDR& header = m_headers[static_cast<size_t>(i)];
      header = MIDIHDR{};
      header.lpData = reinterpret_cast<LPSTR>(m_buffers[static_cast<size_t>(i)].data());
      header.dwBufferLength = static_cast<DWORD>(bufferSize);
      EXPECT_EQ(MMSYSERR_NOERROR, m_input.Prepare(&header));
      EXPECT_EQ(MMSYSERR_NOERROR, m_input.AddBuffer(&header));
    }
  }

  WebMidiInput& Input() { return m_input; }
  MIDIHDR& Header(int index) { return m_headers[static_cast<size_t>(index)]; }
  void Receive(const std::vector<uint8_t>& bytes) { m_input.Receive(bytes.data(), bytes.size(), 1000); }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_log;
  }
  // Hands returned buffers back, as the product's callback does.
  bool handBack = true;

 private:
  void Record(UINT message, DWORD_PTR first) {
    std::string line;
    if (message == MIM_DATA) {
      char word[16];
      std::snprintf(word, sizeof word, "data 0x%06X", static_cast<unsigned>(first));
      line = word;
    } else {
      auto* header = reinterpret_cast<MIDIHDR*>(first);
      line = message == MIM_LONGERROR ? "error" : "long";
      for (DWORD i = 0; i < header->dwBytesRecorded; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned char>(header->lpData[i]));
        line += byte;
      }
      if (!(LoadHeaderFlags(header) & MHDR_DONE) || (LoadHeaderFlags(header) & MHDR_INQUEUE)) line += " (not done)";
      if (handBack && header->dwBytesRecorded > 0) m_input.AddBuffer(header);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_log.push_back(line);
  }

  std::vector<std::vector<uint8_t>> m_buffers;
  std::vector<MIDIHDR> m_headers;
  std::mutex m_lock;
  std::vector<std::string> m_log;
  WebMidiInput m_input;
};

struct DeliveryCase {
  const char* name;
  size_t bufferSize;
  std::vector<std::vector<uint8_t>> events;  // what the browser delivers, event by event
  std::vector<std::string> expected;
};

class WebMidiInputDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(WebMidiInputDelivery, LandsAsADriverHandsItBack) {
  const DeliveryCase& row = GetParam();
  InputFixture fixture(row.bufferSize);
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Start(1000));
  for (const auto& event : row.events) fixture.Receive(event);
  EXPECT_EQ(row.expected, fixture.Log());
}

std::vector<std::vector<uint8_t>> Pieces(const std::vector<uint8_t>& bytes, size_t piece) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < bytes.size(); at += piece)
    pieces.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
  return pieces;
}

const char* const kReplyText = "long F0 7E 00 06 02 42 4B 01 00 00 01 00 00 00 F7";

INSTANTIATE_TEST_SUITE_P(
    Rows, WebMidiInputDelivery,
    ::testing::Values(
        DeliveryCase{"whole", 64, {kIdentityReply}, {kReplyText}},
        DeliveryCase{"one_byte_pieces", 64, Pieces(kIdentityReply, 1), {kReplyText}},
        DeliveryCase{"six_byte_pieces", 64, Pieces(kIdentityReply, 6), {kReplyText}},
        DeliveryCase{"longer_than_a_buffer", 8, {kIdentityReply},
                     {"long F0 7E 00 06 02 42 4B 01", "long 00 00 01 00 00 00 F7"}},
        DeliveryCase{"two_in_one_event", 64, {{0xF0, 0x42, 0x30, 0xF7, 0xF0, 0x01, 0xF7}},
                     {"long F0 42 30 F7", "long F0 01 F7"}},
        DeliveryCase{"real_time_inside_taken_out", 64, {{0xF0, 0x42, 0xF8, 0x30, 0xFE, 0xF7}},
                     {"data 0x0000F8", "data 0x0000FE", "long F0 42 30 F7"}},
        DeliveryCase{"broken_by_a_status_byte", 64, {{0xF0, 0x42, 0x30, 0x90, 0x40, 0x7F}},
                     {"error F0 42 30", "data 0x7F4090"}},
        DeliveryCase{"short_messages_with_running_status", 64, {{0x90, 0x40, 0x7F, 0x41, 0x00, 0xC0, 0x05, 0xF6}},
                     {"data 0x7F4090", "data 0x004190", "data 0x0005C0", "data 0x0000F6"}},
        DeliveryCase{"bytes_before_any_status_dropped", 64, {{0x12, 0x34, 0xF7}, kShortSysEx}, {"long F0 42 30 F7"}}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

TEST(WebMidiInput, ASysExThatFindsNoBufferIsDroppedAndTheNextOneLands) {
  InputFixture fixture(64, 1);
  fixture.handBack = false;
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Start(1000));
  fixture.Receive(kShortSysEx);  // takes the only buffer
  fixture.Receive(kIdentityReply);  // none left: lost
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().AddBuffer(&fixture.Header(0)));
  fixture.Receive({0xF0, 0x01, 0xF7});
  EXPECT_EQ((std::vector<std::string>{"long F0 42 30 F7", "long F0 01 F7"}), fixture.Log());
}

TEST(WebMidiInput, NothingLandsBeforeStartOrAfterStop) {
  InputFixture fixture;
  fixture.Receive(kShortSysEx);
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Start(1000));
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Stop());
  fixture.Receive(kShortSysEx);
  EXPECT_TRUE(fixture.Log().empty());
}

TEST(WebMidiInput, StopReturnsThePartBufferResetAlsoTheQueuedOnesEmptyThenCloseIsAllowed) {
  InputFixture fixture(64, 3);
  fixture.handBack = false;
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Start(1000));
  fixture.Receive({0xF0, 0x42, 0x30});  // a SysEx under way
  EXPECT_EQ(MIDIERR_STILLPLAYING, fixture.Input().Close());
  EXPECT_EQ(MIDIERR_STILLPLAYING, fixture.Input().Unprepare(&fixture.Header(1)));
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Stop());
  EXPECT_EQ((std::vector<std::string>{"long F0 42 30"}), fixture.Log());
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Reset());
  EXPECT_EQ((std::vector<std::string>{"long F0 42 30", "long", "long"}), fixture.Log());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MMSYSERR_NOERROR, fixture.Input().Unprepare(&fixture.Header(i)));
  EXPECT_EQ(MMSYSERR_NOERROR, fixture.Input().Close());
  ASSERT_EQ(MMSYSERR_NOERROR, fixture.Input().Prepare(&fixture.Header(0)));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, fixture.Input().AddBuffer(&fixture.Header(0)));
}

// One buffer of 16 bytes, not yet prepared.
struct OneBuffer {
  OneBuffer() {
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
  }
  char bytes[16] = {};
  MIDIHDR header{};
};

TEST(WebMidiInput, ABufferMustBePreparedAndQueuedOnlyOnce) {
  WebMidiInput input(nullptr);
  OneBuffer buffer;
  MIDIHDR& header = buffer.header;
  EXPECT_EQ(MIDIERR_UNPREPARED, input.AddBuffer(&header));
  ASSERT_EQ(MMSYSERR_NOERROR, input.Prepare(&header));
  ASSERT_EQ(MMSYSERR_NOERROR, input.AddBuffer(&header));
  EXPECT_EQ(MIDIERR_STILLPLAYING, input.AddBuffer(&header));
  EXPECT_EQ(MMSYSERR_NOERROR, input.Reset());  // no callback: the buffer just comes back
  EXPECT_TRUE(LoadHeaderFlags(&header) & MHDR_DONE);
  EXPECT_EQ(MMSYSERR_NOERROR, input.Unprepare(&header));
}

TEST(WebMidiInput, AResetFromInsideACallbackReturnsAtOnce) {
  std::atomic<WebMidiInput*> self{nullptr};
  std::atomic<int> resets{0};
  WebMidiInput input([&](UINT message, DWORD_PTR, DWORD_PTR) {
    if (message == MIM_LONGDATA && resets++ == 0) self.load()->Reset();
  });
  self = &input;
  OneBuffer buffer;
  MIDIHDR& header = buffer.header;
  ASSERT_EQ(MMSYSERR_NOERROR, input.Prepare(&header));
  ASSERT_EQ(MMSYSERR_NOERROR, input.AddBuffer(&header));
  ASSERT_EQ(MMSYSERR_NOERROR, input.Start(0));
  input.Receive(kShortSysEx.data(), kShortSysEx.size(), 0);  // would hang if the reset waited for itself
  EXPECT_EQ(1, resets.load());
}

// The product frees its buffers once Reset and Close have returned: a
// callback still running on the input's thread must have ended by then.
TEST(WebMidiInput, ResetAndCloseWaitForACallbackUnderWayOnTheInputsThread) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> callbackDone{false};
  WebMidiInput input([&](UINT message, DWORD_PTR, DWORD_PTR) {
    if (message != MIM_DATA) return;
    entered.set_value();
    released.wait();
    callbackDone = true;
  });
  ASSERT_EQ(MMSYSERR_NOERROR, input.Start(0));
  const uint8_t clock = 0xF8;
  std::thread browser([&] { input.Receive(&clock, 1, 0); });
  entered.get_future().wait();
  std::atomic<bool> closed{false};
  std::thread product([&] {
    input.Reset();
    input.Close();
    closed = callbackDone.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  product.join();
  browser.join();
  EXPECT_TRUE(closed.load()) << "Reset or Close returned while the callback still ran";
}

}  // namespace
