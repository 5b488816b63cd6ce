/*
 * Shows a run on the terminal: a progress line that is redrawn in place, questions, stop messages
 * and the clipboard text. Refresh and ProcessEvents both go through Draw, which limits the redraws
 * and remembers the session so that the line can be redrawn without being handed one. Questions,
 * stop messages and the clipboard clear the line first, since line_shown_ tells whether one is on
 * the screen. Engine texts are converted to UTF-8 just before they are printed.
 */
#include "host/cli_ui.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "data/state/run_log.h"
#include "data/state/session.h"
#include "data/values/text.h"

namespace ppto {
namespace {

// At most ten redraws a second: a run refreshes once per salary segment, and
// drawing each of 100,000 of them would cost more than the run.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 can be as plain char.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, which must outlive it. It also drops the carriage return
// of a line ending in CR LF.
std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops fractions and counts a negative time as 0: 75.9 gives 01:15, and 3725 gives 1:02:05.
std::string Elapsed(double seconds) {
  const auto total = static_cast<long>(seconds < 0 ? 0 : seconds);
  if (total >= 3600)
    return fmt::format("{}:{:02d}:{:02d}", total / 3600, total / 60 % 60, total % 60);
  return fmt::format("{:02d}:{:02d}", total / 60, total % 60);
}

}  // namespace

CliUi::CliUi(CliUiOptions options)
    : options_(std::move(options)), start_(std::chrono::steady_clock::now()) {}

CliUi::~CliUi() { ClearProgress(); }

// A counter of 457 shows as 45.7%, and 1005 is held to 999 and shows as 99.9%. Blank names are
// left out along with their separator.
std::string CliUi::ProgressText(const Session& s, double elapsed, int columns, bool done) {
  const Globals& g = s.glo;
  // Held here, not in the globals: hosts of the C interface read GLO:TREG as
  // the engine leaves it.
  const int32_t per_mille = done ? 1000 : std::clamp<int32_t>(g.treg, 0, 999);
  // Built in the engine's code page, where one byte is one character, so the
  // line can be cut to the terminal's width before it becomes UTF-8.
  std::string line;
  if (!g.nmbemp.Blank()) line = std::string(g.nmbemp.Trimmed()) + " | ";
  line += fmt::format("{:.1f}%", per_mille / 10.0);
  if (!g.dsccpt.Blank()) line += " | " + std::string(g.dsccpt.Trimmed());
  line += " | " + Elapsed(elapsed);
  // A width of 0 or less means no cut.
  if (columns > 0 && line.size() > static_cast<std::size_t>(columns)) {
    line.resize(static_cast<std::size_t>(columns));
  }
  return Cp1252ToUtf8(line);
}

// A fixed width wins, then the terminal's own; 80 is used when the output is not a terminal or
// reports no width.
int CliUi::Columns() const {
  if (options_.columns > 0) return options_.columns;
  winsize ws{};
  if (ioctl(fileno(options_.err), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Keeps a plain pointer to the session, which must stay alive as long as ProcessEvents may be
// called.
void CliUi::Draw(const Session& s, bool force, bool done) {
  last_session_ = &s;
  if (!options_.progress) return;
  const auto now = std::chrono::steady_clock::now();
  // drawn_once_ lets the first draw through, as last_draw_ holds no real time yet; force skips the
  // limit for the final line.
  if (drawn_once_ && !force && now - last_draw_ < kRedrawInterval) return;
  drawn_once_ = true;
  last_draw_ = now;
  ++redraws_;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // One column is left free: writing the last one makes some terminals wrap.
  const std::string text = ProgressText(s, elapsed, Columns() - 1, done);
  // Returns to the first column and erases to the end of the line, so a shorter text leaves
  // nothing of a longer one behind.
  std::fprintf(options_.err, "\r\033[K%s", text.c_str());
  std::fflush(options_.err);
  line_shown_ = true;
}

void CliUi::Refresh(const Session& s) { Draw(s, false); }

void CliUi::CheckStop() {
  // The flag is only polled, so an interrupt takes effect at the engine's next call, as an
  // exception that ends the run.
  if (options_.stop != nullptr && *options_.stop) throw RunFailed("the run was interrupted");
}

void CliUi::ProcessEvents() {
  CheckStop();
  // Keeps the elapsed time moving while one employee takes long.
  if (last_session_ != nullptr) Draw(*last_session_, false);
}

void CliUi::ClearProgress() {
  if (!line_shown_) return;
  std::fputs("\r\033[K", options_.err);
  std::fflush(options_.err);
  line_shown_ = false;
}

void CliUi::FinishProgress(const Session& s) {
  if (!options_.progress) return;
  Draw(s, true, true);
  std::fputc('\n', options_.err);
  std::fflush(options_.err);
  // The finished line now belongs to the output: with the flag still set, the destructor would
  // erase the line below it.
  line_shown_ = false;
}

// Tells an empty line from the end of input: a lone newline gives an empty string, while EOF at
// once gives nullopt. A last line without a newline still counts.
std::optional<std::string> CliUi::ReadAnswerLine() {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::fgetc(options_.in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return std::nullopt;
  return Lower(TrimBoth(line));
}

// A fixed answer is echoed with its question, so the output shows what was decided. Without a
// terminal the answer is No, and an unrecognised reply asks again.
bool CliUi::AskOkNo(std::string_view question, std::string_view caption) {
  ClearProgress();
  const std::string text = Cp1252ToUtf8(caption) + ": " + Cp1252ToUtf8(question);
  switch (options_.answer) {
    case Answer::kYes:
      std::fprintf(options_.err, "%s -> OK (--yes)\n", text.c_str());
      return true;
    case Answer::kNo:
      std::fprintf(options_.err, "%s -> No (--no)\n", text.c_str());
      return false;
    case Answer::kAsk:
      break;
  }
  if (!options_.terminal) {
    std::fprintf(options_.err, "%s -> No (no terminal to ask; pass --yes or --no)\n", text.c_str());
    return false;
  }
  for (;;) {
    std::fprintf(options_.err, "%s [OK/no] ", text.c_str());
    std::fflush(options_.err);
    const std::optional<std::string> answer = ReadAnswerLine();
    if (!answer) {
      std::fputs("\n(end of input: No)\n", options_.err);
      return false;
    }
    const std::string& a = *answer;
    // OK is the default button.
    if (a.empty() || a == "ok" || a == "y" || a == "yes" || a == "s" || a == "si") return true;
    if (a == "n" || a == "no") return false;
  }
}

// Does not look at options_.answer, so --yes and --no have no effect here. No terminal, the end of
// input and an empty line all carry on.
StopChoice CliUi::StopMessage(std::string_view text) {
  ClearProgress();
  std::fprintf(options_.err, "stop: %s\n", Cp1252ToUtf8(text).c_str());
  if (!options_.terminal) {
    std::fputs("(no terminal to ask: carrying on)\n", options_.err);
    std::fflush(options_.err);
    return StopChoice::kCarryOn;
  }
  for (;;) {
    std::fputs("End the application or carry on? [end/CARRY ON] ", options_.err);
    std::fflush(options_.err);
    const std::optional<std::string> answer = ReadAnswerLine();
    if (!answer) {
      std::fputs("\n(end of input: carrying on)\n", options_.err);
      return StopChoice::kCarryOn;
    }
    const std::string& a = *answer;
    if (a == "e" || a == "end") return StopChoice::kEnd;
    if (a.empty() || a == "c" || a == "carry on" || a == "continue") return StopChoice::kCarryOn;
  }
}

void CliUi::SetClipboard(std::string_view text) {
  HostUi::SetClipboard(text);
  ClearProgress();
  const std::string utf8 = Cp1252ToUtf8(text);
  bool saved = false;
  if (!options_.clipboard_path.empty()) {
    if (std::FILE* f = std::fopen(options_.clipboard_path.c_str(), "wb")) {
      saved = std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
      // The calls stand before `&& saved` so that the newline is written and the file closed even
      // after a failed write.
      saved = std::fputc('\n', f) != EOF && saved;
      saved = std::fclose(f) == 0 && saved;
    }
  }
  // The text is printed in either case; the path is named only when every step of writing the file
  // succeeded.
  if (saved) {
    std::fprintf(options_.err, "clipboard (also in %s):\n%s\n", options_.clipboard_path.c_str(),
                 utf8.c_str());
  } else {
    std::fprintf(options_.err, "clipboard:\n%s\n", utf8.c_str());
  }
  std::fflush(options_.err);
}

}  // namespace ppto
