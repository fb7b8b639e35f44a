// What a procedure (update or version check) needs of the main window: the
// exchange state, a way to send, and the controls as a view. The window
// implements the view; the procedures never include the window.
#pragma once

#include "platform/platform.h"
#include "protocol/exchange_state.h"
#include "protocol/sysex_sink.h"

// Where a running procedure stands, for what the shell shows beyond the
// controls (the taskbar button): no measurable progress while identifying and
// erasing, the progress bar's position while writing and verifying.
enum class ProcedureStage { kIdentifying, kErasing, kWriting, kVerifying };

class ProcedureView {
 public:
  virtual ~ProcedureView() = default;
  virtual void EnterStage(ProcedureStage stage) = 0;
  virtual void SetStepCounter(const char* text) = 0;
  virtual void SetStatusLine(const char* text) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int position) = 0;
  // Error box: caption text 111, text `textId` of the table, error icon;
  // returns when the user has closed it.
  virtual void ShowError(UINT textId) = 0;
  // "Version Information" box with the information icon.
  virtual void ShowVersionReport(const char* report) = 0;
  virtual void RestoreControls() = 0;
  virtual void ClearProgress() = 0;
  virtual void EnableExecute(BYTE enable) = 0;
};

struct ProcedureContext {
  ExchangeState& exchange;
  SysExSink& sink;
  ProcedureView& view;
  // The window's m_imageData and m_imageSize, which WriteImage sets.
  const BYTE** imageData;
  int32_t* imageSize;
};

// One wait for the device's answer: true when m_replyEvent was signalled.
bool WaitForReply(ProcedureContext& context, DWORD timeoutMs);
