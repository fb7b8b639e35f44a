// Any byte string from the device, cut into buffers of any size, drained by
// DispatchReplies from a source that hands out exact-size heap copies: no read
// past a buffer, every buffer shown once and popped once, and the exchange
// state, the answers and the read-back data as the reference works them out.
//
// Input (FuzzedDataProvider): the last byte sets the scene (bit 0: model 00
// instead of 69; bit 7: start 64 x bits 0-6 bytes before the end of
// m_readBack). Then, from the end backwards, two bytes per buffer give its
// length (high byte first, 0 to 40000), and the buffers' bytes follow one
// another from the front.
#include "dispatch_check.h"
#include "protocol/reply_dispatcher.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr uint16_t kLongestBuffer = 40000;
constexpr size_t kMostBuffers = 64;

// The input port's side of DispatchReplies, with each message in a block of
// exactly its own size.
class ExactCopySource {
 public:
  void Add(const std::vector<uint8_t>& bytes) {
    Entry entry{std::unique_ptr<uint8_t[]>(new uint8_t[bytes.size()]), static_cast<DWORD>(bytes.size())};
    if (!bytes.empty()) std::memcpy(entry.data.get(), bytes.data(), bytes.size());
    m_queue.push_back(std::move(entry));
  }

  const BYTE* WaitForMessage(DWORD* byteCount) {
    ++waits;
    if (m_shown) fuzzing::RecordingSink::Fail("a message shown twice without a pop");
    if (m_queue.empty()) {
      *byteCount = 0;
      return nullptr;
    }
    m_shown = true;
    *byteCount = m_queue.front().size;
    return m_queue.front().data.get();
  }

  int PopMessage() {
    if (!m_shown || m_queue.empty()) fuzzing::RecordingSink::Fail("pop without a shown message");
    m_shown = false;
    m_queue.pop_front();
    ++pops;
    return 0;
  }

  bool Empty() const { return m_queue.empty(); }

  size_t waits = 0;
  size_t pops = 0;

 private:
  struct Entry {
    std::unique_ptr<uint8_t[]> data;
    DWORD size;
  };
  std::deque<Entry> m_queue;
  bool m_shown = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t scene = input.ConsumeIntegral<uint8_t>();
  const uint8_t modelId = (scene & 0x01) ? 0x00 : 0x69;
  const int32_t start = (scene & 0x80) ? kReadBackCapacity - 64 * (scene & 0x7F) : 0;

  std::vector<std::vector<uint8_t>> buffers;
  while (input.remaining_bytes() > 0 && buffers.size() < kMostBuffers) {
    const uint16_t length = input.ConsumeIntegralInRange<uint16_t>(0, kLongestBuffer);
    buffers.push_back(input.ConsumeBytes<uint8_t>(length));
  }

  reference::Outcome expected = fuzzing::Prepare(modelId, start);
  const reference::Settings settings = fuzzing::CurrentSettings();
  ExactCopySource source;
  for (const std::vector<uint8_t>& buffer : buffers) {
    source.Add(buffer);
    reference::Dispatch(buffer.data(), buffer.size(), settings, expected);
  }

  DispatchReplies(source, fuzzing::State(), fuzzing::Outgoing());

  if (!source.Empty() || source.pops != buffers.size() || source.waits != buffers.size() + 1) {
    fuzzing::RecordingSink::Fail("the drain did not show and pop every buffer once");
  }
  fuzzing::Check(expected, start);
  return 0;
}
