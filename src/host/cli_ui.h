// The command-line host's side of the engine's questions, progress, stop
// messages and clipboard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "data/state/host_ui.h"

namespace ppto {

// How the questions of a run are answered.
enum class Answer { kAsk, kYes, kNo };

struct CliUiOptions {
  Answer answer = Answer::kAsk;
  // The user can be asked: both the input and `err` are a terminal.
  bool terminal = false;
  // Draw the progress line on `err` (a terminal, and not --quiet).
  bool progress = false;
  // The clipboard is kept in this file (blank: only printed).
  std::string clipboard_path;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
  // Width of the progress line in characters (0: ask the terminal).
  int columns = 0;
  // When set and true, the run ends at its next step (RunFailed).
  const std::atomic<bool>* stop = nullptr;
};

// Everything the engine shows goes to `err` as UTF-8; the engine's texts are
// Windows-1252.
class CliUi : public HostUi {
 public:
  explicit CliUi(CliUiOptions options);
  ~CliUi() override;

  void Refresh(const Session& s) override;
  void ProcessEvents() override;
  void CheckStop() override;
  bool AskOkNo(std::string_view question, std::string_view caption) override;
  StopChoice StopMessage(std::string_view text) override;
  void SetClipboard(std::string_view text) override;

  // Removes the progress line, so that what follows starts on a clean line.
  void ClearProgress();
  // After a run that completed: draws the progress line once more at 100 %
  // and leaves it on its own line (when progress is drawn at all).
  void FinishProgress(const Session& s);

  // How many times the progress line was drawn.
  int redraws() const { return redraws_; }

  // The progress line for the globals of `s`, `elapsed` seconds into the run,
  // cut to `columns` characters (UTF-8). The share done is GLO:TREG held to
  // 0 to 99.9 % while the run goes on (the engine counts salary segments
  // against the size of the employee table, which can overshoot or stop
  // short), and 100 % once it is `done`.
  static std::string ProgressText(const Session& s, double elapsed, int columns,
                                  bool done = false);

 private:
  void Draw(const Session& s, bool force, bool done = false);
  // The next input line, trimmed and lower-cased; nullopt at the end of input.
  std::optional<std::string> ReadAnswerLine();
  int Columns() const;

  CliUiOptions options_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  const Session* last_session_ = nullptr;
  bool line_shown_ = false;
  bool drawn_once_ = false;
  int redraws_ = 0;
};

}  // namespace ppto
