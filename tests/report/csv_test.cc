// The CSV reader and writer on their own: the quoting rules spreadsheets use,
// line numbers of records that span lines, and malformed input.
#include "report/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ppto {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads records until Next returns false, which happens both at the end of the text and at
// malformed input; only `error` tells the two apart. Callers that expect clean input should
// therefore check it.
Records ReadAll(std::string_view text, std::vector<int>* lines = nullptr,
                std::string* error = nullptr) {
  CsvReader r(text);
  CsvRecord rec;
  Records out;
  while (r.Next(&rec)) {
    // Copies the fields, because `rec` is filled again by the next call.
    out.push_back(rec.fields);
    if (lines) lines->push_back(rec.line);
  }
  if (error) *error = r.error();
  return out;
}

TEST(CsvReader, QuotingRules) {
  struct Case {
    const char* name;
    std::string_view text;
    Records want;
  };
  // The first line settles the delimiter, so in the semicolon case 1,5 remains one field. In the
  // byte-order mark case the literal is split because a hex escape takes in every hex digit after
  // it, and the E of EMPLEADO is one.
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line break", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",x,\n", {{"", "x", ""}}},
      {"quoted comma", "\"L\xC3\xB3pez, Ana\",2\n", {{"L\xC3\xB3pez, Ana", "2"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
      {"newline in quotes", "\"two\nlines\",\"crlf\r\nkept\"\n", {{"two\nlines", "crlf\r\nkept"}}},
      {"empty quoted field", "\"\",a\n", {{"", "a"}}},
      {"quote inside unquoted field kept", "5\" screen,x\n", {{"5\" screen", "x"}}},
      {"byte-order mark skipped",
       "\xEF\xBB\xBF"
       "EMPLEADO\nE1\n",
       {{"EMPLEADO"}, {"E1"}}},
      {"semicolons when the header has no comma", "a;b\n1,5;2\n", {{"a", "b"}, {"1,5", "2"}}},
      {"blank line is one empty field", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ReadAll(c.text, nullptr, &error), c.want) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
}

TEST(CsvReader, RecordsKnowTheLineTheyStartOn) {
  std::vector<int> lines;
  ReadAll("h\n\"a\nb\nc\"\nnext\r\n\"x\r\ny\"\nlast\n", &lines);
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 5, 6, 8}));
}

TEST(CsvReader, MalformedInputStopsWithTheLine) {
  struct Case {
    std::string_view text;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"a,b\n1,\"open\nstill open", 2, "not closed"},
      {"a,b\n1,2\n\"x\"y,3\n", 3, "after a closing quote"},
  };
  for (const Case& c : cases) {
    CsvReader r(c.text);
    CsvRecord rec;
    int good = 0;
    while (r.Next(&rec)) ++good;
    EXPECT_EQ(r.error_line(), c.line) << c.text;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    EXPECT_EQ(good, c.line - 1) << "records before the fault are read";
  }
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndReadsBack) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField(" padded"), "\" padded\"");
  const std::vector<std::string> fields = {"",         "a,b", "q\"q",    "line\nbreak",
                                           "cr\r\nlf", " x ", "\xC3\xA1"};
  // One record is expected back: the line breaks inside fields are quoted and must not split it.
  EXPECT_EQ(ReadAll(CsvLine(fields)), Records{fields});
}

// Any fields written by the writer read back as they were, whatever bytes
// they hold: a fixed seed over an alphabet of the characters that matter.
TEST(CsvWriter, RandomRecordsRoundTrip) {
  // Besides delimiters, quotes and line breaks, this holds a byte-order mark, which must survive
  // inside a field, and a lone \xE9, which is not valid UTF-8.
  const std::string alphabet[] = {"a",  "Z",    "0", ",",  ";",        "\"",           "\n",
                                  "\r", "\r\n", " ", "\t", "\xC3\xA9", "\xEF\xBB\xBF", "\xE9"};
  // A xorshift generator: the same seed gives the same records on every run, so a failure can be
  // repeated. The state must not start at zero, or it would stay there.
  uint64_t state = 88172645463325252ull;
  auto next = [&](uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  for (int round = 0; round < 300; ++round) {
    Records want;
    // The header also keeps a byte-order mark in the first random field away from the start of the
    // text, where it would be skipped.
    std::string text = "H\n";  // a header without ';', so the delimiter is ','
    for (uint64_t r = 0, nr = 1 + next(4); r < nr; ++r) {
      std::vector<std::string> fields;
      // Each count is drawn once, in the loop's initializer; in the condition it would be drawn
      // again on every pass. A record has at least one field, since a blank line reads back as one
      // empty field, not none.
      for (uint64_t f = 0, nf = 1 + next(4); f < nf; ++f) {
        std::string field;
        for (uint64_t c = 0, nc = next(6); c < nc; ++c)
          field += alphabet[next(std::size(alphabet))];
        fields.push_back(field);
      }
      text += CsvLine(fields);
      want.push_back(fields);
    }
    std::string error;
    Records got = ReadAll(text, nullptr, &error);
    ASSERT_EQ(error, "") << text;
    // Erasing the header from an empty list would be undefined, so the test stops here first.
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());
    ASSERT_EQ(got, want) << text;
  }
}

}  // namespace
}  // namespace ppto
