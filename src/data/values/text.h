// Fixed-width texts and the comparisons the engine uses on them.
//
// Inside the engine every text is single-byte Windows-1252, so a width is an
// exact number of characters. The database layer converts to and from UTF-8 at
// its boundary; nothing else in the engine ever sees UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ppto {

// Returns `s` without its trailing blanks.
std::string_view TrimRight(std::string_view s);

// Returns `s` upper-cased in Windows-1252 (ASCII letters and the accented
// letters of the code page).
std::string Upper(std::string_view s);
// Appends `s` upper-cased as Upper does to `out`.
void AppendUpper(std::string& out, std::string_view s);

// True when every byte of `s` is printable ASCII (blank to tilde). Both
// databases compare such texts alike without regard to letter case.
bool IsPrintableAscii(std::string_view s);
// Returns `s` with its ASCII letters upper-cased, nothing else changed.
std::string UpperAscii(std::string_view s);

// `s` (Windows-1252) as a search compares it: lower case, with the accents of
// the code page's letters taken off ("G\xD3MEZ" and "g\xF3mez" both give
// "gomez"); ligatures and the sharp s are spelt out ("ss", "ae", "oe").
std::string SearchFolded(std::string_view s);

// Codes and switches: equal after removing trailing blanks and upper-casing.
bool SameCode(std::string_view a, std::string_view b);

// Texts compared "as they stand": trailing blanks do not matter, case does.
bool SameText(std::string_view a, std::string_view b);

// True when `s` is empty after removing trailing blanks.
inline bool IsBlank(std::string_view s) { return TrimRight(s).empty(); }

// Windows-1252 <-> UTF-8. Bytes of the code page without a character (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, so the
// round trip is lossless. Characters of UTF-8 input outside the code page
// become '?'. Invalid UTF-8 bytes are taken as Windows-1252 bytes.
std::string Cp1252ToUtf8(std::string_view s);
std::string Utf8ToCp1252(std::string_view s);
// As Utf8ToCp1252; `*unheld` (when given) is set to the first character of
// `s` the code page cannot hold (UTF-8), or left as it is when there is none.
std::string Utf8ToCp1252(std::string_view s, std::string* unheld);

// A code given from outside the engine (a command's argument, a client's
// request, a caller of the C interface), in UTF-8, as the engine would hold
// it in a column of `width` characters: its trailing blanks dropped, in
// Windows-1252. A code the column cannot hold exactly is refused rather than
// changed, since a changed code names another budget or employee: false,
// with `error` saying why ("budget code 'B\u4e2d' holds '\u4e2d', which ...").
// `what` names the code in the message ("budget code").
bool CodeFromUtf8(std::string_view utf8, std::size_t width, std::string_view what,
                  std::string* code, std::string* error);
// The message CodeFromUtf8 gives, or empty when the code can be held.
std::string CodeProblem(std::string_view utf8, std::size_t width, std::string_view what);

// A stored text (UTF-8) as a Windows-1252 message may show it: characters
// the code page lacks written as <U+015E>, control characters as Escaped
// writes them.
std::string ShownInCp1252(std::string_view utf8);

// `s` as it may be shown in a message: control characters (a NUL, a tab, a
// line break, DEL) written as \0, \t, \n, \r or \xHH, so that no byte of a
// value is hidden or breaks the line. Other bytes are kept, so that `s` may
// be Windows-1252 or UTF-8.
std::string Escaped(std::string_view s);

// A text of N characters, blank-padded. Assigning a longer text cuts it to N.
template <std::size_t N>
class Text {
 public:
  static constexpr std::size_t kWidth = N;

  Text() { data_.fill(' '); }
  Text(std::string_view s) { Assign(s); }  // NOLINT: texts convert freely
  Text& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
  Text& operator=(const char* s) { return *this = std::string_view(s); }

  void Assign(std::string_view s) {
    const std::size_t n = s.size() < N ? s.size() : N;
    for (std::size_t i = 0; i < n; ++i) data_[i] = s[i];
    for (std::size_t i = n; i < N; ++i) data_[i] = ' ';
  }
  void Clear() { data_.fill(' '); }

  // All N characters, blanks included.
  std::string_view View() const { return {data_.data(), N}; }
  // The value without trailing blanks.
  std::string_view Trimmed() const { return TrimRight(View()); }
  std::string Str() const { return std::string(Trimmed()); }
  bool Blank() const { return Trimmed().empty(); }

  char* data() { return data_.data(); }
  const char* data() const { return data_.data(); }

  operator std::string_view() const { return View(); }  // NOLINT

 private:
  std::array<char, N> data_;
};

// Numbers as trace lines join them: plain decimal text without grouping,
// whole numbers without decimals, reals with at most six decimals and no
// trailing zeros.
std::string Num(double v);
std::string Num(int64_t v);
inline std::string Num(int32_t v) { return Num(static_cast<int64_t>(v)); }
inline std::string Num(uint8_t v) { return Num(static_cast<int64_t>(v)); }

}  // namespace ppto
