// RecordedTlb7 (see recorded_tlb7.h).
#include "tests/e2e/winmm/recorded_tlb7.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace e2e {

RecordedTlb7::RecordedTlb7(std::unique_ptr<sim::VirtualTlb7> device, std::string logPath,
                           std::unique_ptr<UpdateMoments> moments)
    : m_device(std::move(device)), m_logPath(std::move(logPath)), m_moments(std::move(moments)) {}

void RecordedTlb7::AttachHostInput(sim::HostInput* input) {
  m_host.store(input);
  m_device->AttachHostInput(input != nullptr ? static_cast<sim::HostInput*>(this) : nullptr);
}

void RecordedTlb7::Receive(const uint8_t* data, size_t size) {
  if (m_moments != nullptr) m_moments->RequestArrived();
  m_device->Receive(data, size);
}

void RecordedTlb7::Deliver(std::vector<uint8_t> message) {
  // The device logs a request before it answers it, and saves its flash file
  // before the Finish Update answer: so both files are complete here.
  size_t finishes = m_device->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kFinishUpdate);
  const bool finishedNow = finishes != m_finishesLogged;
  if (finishedNow) {
    m_finishesLogged = finishes;
    WriteLog();
  }
  if (m_moments != nullptr) {
    // Counting walks the log: only until the first block, and at the end.
    if (m_writeBlocks == 0 || finishedNow) {
      m_writeBlocks = m_device->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kWriteBlock);
    }
    m_moments->BeforeAnswer(m_writeBlocks, finishes);
  }
  sim::HostInput* host = m_host.load();
  if (host != nullptr) host->Deliver(std::move(message));
  if (m_moments != nullptr) m_moments->AfterAnswer();
}

void RecordedTlb7::WriteLog() {
  if (m_logPath.empty()) return;
  // Written aside and renamed, so a reader never sees half a log.
  std::string partial = m_logPath + ".part";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) return;
    std::string text = m_device->Log().Text();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::remove(m_logPath.c_str());
  std::rename(partial.c_str(), m_logPath.c_str());
}

bool PreloadImage(sim::VirtualTlb7* device, const std::string& path, uint32_t address, uint32_t expectedSize) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() != expectedSize) return false;
  return device->LoadRegion(address, bytes);
}

}  // namespace e2e
