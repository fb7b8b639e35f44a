// What the virtual TLB-7 does with one message from the host, without threads
// or clocks: its flash, model, timing and faults, and its log. The answers
// carry the modelled delay before each of them; whoever owns the responder
// sends them in order after those delays and serialises every call (the
// device's worker under its state lock, or the page's stand-in on the
// browser's one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/device_choices.h"
#include "sim/device_faults.h"
#include "sim/device_identity.h"
#include "sim/device_log.h"
#include "sim/device_messages.h"
#include "sim/nor_flash.h"

namespace sim {

// Modelled time the device takes; all 0 = answer at once.
struct DeviceTiming {
  double replyDelayMs = 0;   // before every answer
  double blockWriteMs = 0;   // storing one Write Block
  double sectorEraseMs = 0;  // erasing one 4096-byte sector
  // The link back to the host, in bytes per second (0: instant): each message
  // the device sends takes its length over it, after the ones before it.
  double replyLinkBytesPerSecond = 0;
};

class Tlb7Responder {
 public:
  struct Outgoing {
    std::vector<uint8_t> bytes;
    MessageKind kind = MessageKind::kStatusReply;
    int status = -1;
    uint32_t length = 0;
    double delayMs = 0;  // after the message before it (or the request's arrival)
    bool dropped = false;
  };

  struct Answers {
    std::vector<Outgoing> messages;  // in the order they leave
    bool unpluggedNow = false;       // an unplug fault fired: the device is gone
    bool finished = false;           // a Finish Update was answered
    // The flash range this request changed (erased or programmed); size 0: none.
    uint32_t changedAddress = 0;
    uint32_t changedSize = 0;
  };

  // A new device holds the factory images (sim/factory_flash.h).
  explicit Tlb7Responder(uint8_t model);

  // Logs the message and says what the device sends in return. An unplugged
  // device logs what reaches it and answers nothing.
  Answers Answer(const uint8_t* data, size_t size, bool unplugged);
  // Logs an answer as it leaves, or as it is dropped.
  void RecordSent(const Outgoing& message);

  void SetModel(uint8_t model) { m_model = model; }
  uint8_t Model() const { return m_model; }
  void SetTiming(const DeviceTiming& timing) { m_timing = timing; }
  void SetIdentity(const DeviceIdentity& identity) { m_identity = identity; }
  // Restarts the rules' counting; a fault model other than -1 becomes the model.
  void SetFaults(const DeviceFaults& faults);
  // The contract's freedoms this device takes; restarts the count of answers.
  void SetChoices(const DeviceChoices& choices);

  NorFlash& Flash() { return m_flash; }
  const NorFlash& Flash() const { return m_flash; }
  // Thread-safe itself: readable while another thread answers.
  DeviceLog& Log() { return m_log; }
  const DeviceLog& Log() const { return m_log; }

 private:
  void AnswerErase(const HostMessage& message, Answers* answers);
  void AnswerWrite(const HostMessage& message, Answers* answers);
  void AnswerRead(const HostMessage& message, const FaultOutcome& plan, Answers* answers);
  Outgoing Status(uint8_t status, double delayMs) const;
  Outgoing WriteAck(uint32_t length, double delayMs) const;
  // The device's own notices and Identity Requests among its answers.
  void AddOwnMessages(std::vector<Outgoing>* outgoing);

  DeviceLog m_log;
  NorFlash m_flash;
  uint8_t m_model;
  DeviceTiming m_timing;
  DeviceIdentity m_identity;
  FaultSchedule m_schedule;
  DeviceChoices m_choices;
  uint64_t m_answersSent = 0;  // answers counted for the choices' notices and requests
  uint32_t m_noticesSent = 0;
};

}  // namespace sim
