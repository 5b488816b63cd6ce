/*
 * Converts text between Windows-1252 and UTF-8, folds letter case, compares blank-padded texts and
 * writes values for messages. Upper-casing maps one byte to one byte and so keeps the length,
 * while SearchFolded may lengthen its text. Codes given in UTF-8 go through CodeFromUtf8, which
 * trims them, converts them with Utf8ToCp1252 and then refuses what a column cannot hold, quoting
 * the value through Escaped. The functions share only constant tables.
 */
#include "data/values/text.h"

#include <fmt/format.h>

#include <cmath>

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace ppto {
namespace {

// Unicode code points of Windows-1252 bytes 0x80..0x9F. The five bytes the
// code page leaves undefined keep their C1 control value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

unsigned char UpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xF7 is the division sign; without the exception it would turn into 0xD7, the multiplication
  // sign. The sharp s (0xDF) lies below the range and stays as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

// Three bytes are the longest form needed, since the callers pass only code points of Windows-1252
// characters. The euro sign, 0x20AC, becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code points 0x80 to 0x9F are looked up in the table rather than copied, because the code page
// has other characters at most of those bytes. '?' stands for "not found".
char ByteForCodePoint(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that text. Only blanks are
// cut, not tabs or line breaks.
std::string_view TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpperByte(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// The base letters of Windows-1252 0xC0 to 0xFF, lower case; '*' where the
// character is spelt out by SearchFolded or is not a letter.
constexpr std::string_view kFoldedHigh =
    "aaaaaa*ceeeeiiii"   // C0-CF
    "dnooooo*ouuuuyt*"   // D0-DF
    "aaaaaa*ceeeeiiii"   // E0-EF
    "dnooooo*ouuuuyty";  // F0-FF

}  // namespace

// "Stra\xDFe" gives "strasse", so the result can be longer than `s` and its positions need not
// match those of `s`.
std::string SearchFolded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (c == 0x8A || c == 0x9A) {
      out.push_back('s');
    } else if (c == 0x8E || c == 0x9E) {
      out.push_back('z');
    } else if (c == 0x9F) {
      out.push_back('y');
    } else if (c == 0x8C || c == 0x9C) {
      out += "oe";
    } else if (c == 0xC6 || c == 0xE6) {
      out += "ae";
    } else if (c == 0xDF) {
      out += "ss";
    } else if (c >= 0xC0 && kFoldedHigh[c - 0xC0] != '*') {
      out.push_back(kFoldedHigh[c - 0xC0]);
    } else {
      // Signs and other bytes without a base letter are kept, among them 0xD7 and 0xF7, which the
      // table marks with '*'.
      out.push_back(ch);
    }
  }
  return out;
}

bool IsPrintableAscii(std::string_view s) {
  for (const char c : s) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
    // 0x20, as positive ones above 0x7F.
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// `s` must not point into `out`: the resize may move the bytes of `out` before they are read.
void AppendUpper(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    out[at + i] = static_cast<char>(UpperByte(static_cast<unsigned char>(s[i])));
}

// Compares byte by byte without building upper-cased copies. Leading and inner blanks count, so "
// A" and "A" differ.
bool SameCode(std::string_view a, std::string_view b) {
  a = TrimRight(a);
  b = TrimRight(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperByte(static_cast<unsigned char>(a[i])) != UpperByte(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool SameText(std::string_view a, std::string_view b) { return TrimRight(a) == TrimRight(b); }

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else if (c < 0xA0) {
      AppendUtf8(out, kHigh[c - 0x80]);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view s) { return Utf8ToCp1252(s, nullptr); }

std::string Utf8ToCp1252(std::string_view s, std::string* unheld) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A length of 0 marks a byte that cannot start a character, such as a stray continuation byte;
    // it is then handled as invalid below.
    int len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // The bounds test comes first, so that a character cut off at the end of `s` is never read
    // past it.
    bool valid = len > 0 && i + len <= s.size();
    for (int k = 1; valid && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    if (!valid) {
      // Not UTF-8: take the byte as a Windows-1252 character.
      out.push_back(static_cast<char>(c));
      // Only the one byte is consumed, so the next is tried as a start of its own: F3 6D gives F3,
      // then 'm', although F3 announces four bytes.
      ++i;
      continue;
    }
    const char b = ByteForCodePoint(cp);
    // A question mark written as one byte was copied above, so '?' here means the code page lacks
    // the character. The empty test keeps the first one found.
    if (b == '?' && unheld != nullptr && unheld->empty()) unheld->assign(s.substr(i, len));
    out.push_back(b);
    i += len;
  }
  return out;
}

std::string CodeProblem(std::string_view utf8, std::size_t width, std::string_view what) {
  std::string code;
  std::string error;
  return CodeFromUtf8(utf8, width, what, &code, &error) ? std::string() : error;
}

bool CodeFromUtf8(std::string_view utf8, std::size_t width, std::string_view what,
                  std::string* code, std::string* error) {
  std::string unheld;
  // Trimming before the conversion keeps trailing blanks out of the width test below.
  std::string held = Utf8ToCp1252(TrimRight(utf8), &unheld);
  const std::string shown = "'" + Escaped(TrimRight(utf8)) + "'";
  if (!unheld.empty()) {
    if (error)
      *error = std::string(what) + " " + shown + " holds '" + unheld +
               "', which a code cannot hold (codes are stored as Windows-1252 text)";
    return false;
  }
  for (const char c : held) {
    // The cast matters where char is signed: accented letters would be negative there and be taken
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      if (error) *error = std::string(what) + " " + shown + " holds a control character";
      return false;
    }
  }
  // The width is compared with the converted text, where an accented letter that takes two bytes
  // in UTF-8 counts as one.
  if (held.size() > width) {
    if (error)
      *error = std::string(what) + " " + shown + " has " + std::to_string(held.size()) +
               " characters, more than the " + std::to_string(width) + " its column holds";
    return false;
  }
  // `code` is written only on success and `error` only on refusal; either may be null.
  if (code) *code = std::move(held);
  return true;
}

std::string ShownInCp1252(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The length is read from the lead byte alone; when that many bytes are not left, the byte is
    // taken by itself.
    std::size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > utf8.size()) len = 1;
    const std::string_view one = utf8.substr(i, len);
    std::string unheld;
    const std::string held = Utf8ToCp1252(one, &unheld);
    if (unheld.empty()) {
      out += Escaped(held);
    } else {
      // The mask keeps the lead byte's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for
      // four. C5 9E gives 5 * 64 + 0x1E = 0x15E, shown as <U+015E>.
      uint32_t cp = static_cast<unsigned char>(one[0]) & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      out += buf;
    }
    i += len;
  }
  return out;
}

std::string Escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(ch);
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case 0: out.push_back('0'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      // The other control characters take two hex digits, high half first: 0x1B becomes \x1B.
      default:
        out.push_back('x');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string Num(double v) {
  // Infinities and NaN have no plain decimal form and print as 0.
  if (!std::isfinite(v)) return "0";
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return fmt::format("{:.0f}", v);
  // 2.5 becomes "2.500000" and loses its zeros. The point stops the loop, so zeros of the whole
  // part stay.
  std::string out = fmt::format("{:.6f}", v);
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  // A small negative such as -0.0000001 rounds to "-0.000000" and is cut to "-0", so its sign is
  // dropped here.
  if (out == "-0") out = "0";
  return out;
}

std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace ppto
