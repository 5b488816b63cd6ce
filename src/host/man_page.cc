/*
 * Turns the program's help text into a roff manual page in two steps. Parse reads the help line by
 * line into a Help value, and ManPageFromHelp writes that value out, escaping text on the way.
 * CommandsOfHelp relies on the same Parse, so the list of commands and the pages agree on what an
 * entry is. The caller must pass the column width the help was laid out with, because names and
 * texts are told apart by it. Nothing is kept between calls.
 */
#include "host/man_page.h"

#include <cctype>
#include <sstream>

namespace ppto {
namespace {

struct Entry {
  std::string name;
  std::string text;  // lines joined by '\n'
};

struct Section {
  std::string heading;   // without the colon
  bool columns = false;  // CLI11's own sections: the name fills a fixed column
  std::vector<Entry> entries;
};

// The help text taken apart, with sections and entries in their original order. Lines after the
// usage line that fit no section end up in `paragraphs`.
struct Help {
  std::string description;
  std::string usage;
  std::vector<Section> sections;
  std::vector<std::string> paragraphs;
};

std::string Trim(const std::string& s) {
  const std::size_t begin = s.find_first_not_of(' ');
  // A string of spaces only must leave here, since substr throws when it starts at npos.
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

bool IsCli11Section(const std::string& heading) {
  return heading == "Positionals" || heading == "Options" || heading == "Subcommands";
}

// The order of the tests matters, as a line may satisfy several: blank, usage, description,
// heading, continuation, entry, and last of all paragraph.
Help Parse(const std::string& text, std::size_t column) {
  Help help;
  std::istringstream in(text);
  std::string line;
  Section* section = nullptr;
  bool in_paragraph = false;
  const std::string indent(column, ' ');
  while (std::getline(in, line)) {
    if (Trim(line).empty()) {
      section = nullptr;
      in_paragraph = false;
      continue;
    }
    if (line.rfind("Usage: ", 0) == 0) {
      help.usage = line.substr(7);
      continue;
    }
    // Until the usage line has been seen everything is description, even a line that looks like a
    // heading.
    if (help.usage.empty()) {
      if (!help.description.empty()) help.description += ' ';
      help.description += Trim(line);
      continue;
    }
    // The two searches agree when there is no space (both npos) or just one. The line is not empty
    // here, so its first and last characters exist.
    if (line[0] != ' ' && line.back() == ':' && line.find(' ') == line.rfind(' ')) {
      // "Options:", "Exit status:": at most two words, then a colon.
      Section s;
      s.heading = line.substr(0, line.size() - 1);
      s.columns = IsCli11Section(s.heading);
      help.sections.push_back(s);
      // The pointer is taken anew after each push_back, which may move the sections already
      // stored.
      section = &help.sections.back();
      in_paragraph = false;
      continue;
    }
    // Must stand before the entry test: a line indented by the whole column also begins with two
    // spaces and would otherwise start an entry of its own.
    if (section != nullptr && line.rfind(indent, 0) == 0 && !section->entries.empty()) {
      std::string& t = section->entries.back().text;
      if (!t.empty()) t += '\n';
      t += Trim(line);
      continue;
    }
    if (section != nullptr && line.rfind("  ", 0) == 0) {
      Entry e;
      if (section->columns) {
        // The name fits when the character just before the text column is a space. With column 10,
        // "  --db X  the file" has a space at index 9, so the name is "--db X" and the text "the
        // file".
        if (line.size() > column && line[column - 1] == ' ') {
          e.name = Trim(line.substr(0, column));
          e.text = Trim(line.substr(column));
        } else {
          e.name = Trim(line);  // too long for the column: the text follows on the next line
        }
      } else {
        const std::string entry = Trim(line);
        // Other sections have no fixed column, so the first double space divides them: "0
        // success" gives "0" and "success". Without one, the whole line is the name.
        const std::size_t gap = entry.find("  ");
        e.name = entry.substr(0, gap);
        if (gap != std::string::npos) e.text = Trim(entry.substr(gap));
      }
      section->entries.push_back(e);
      continue;
    }
    // Any other line ends the section. Consecutive lines of this kind are joined with spaces into
    // one paragraph until a blank line or a heading.
    section = nullptr;
    if (in_paragraph) {
      help.paragraphs.back() += ' ';
      help.paragraphs.back() += Trim(line);
    } else {
      help.paragraphs.push_back(Trim(line));
      in_paragraph = true;
    }
  }
  return help;
}

// Text as roff prints it: backslashes and minus signs escaped (a plain '-'
// may be typeset as a hyphen, which breaks copied options).
std::string Escape(const std::string& s) {
  // A single pass over the input, so the backslashes added here are not escaped again: "--db"
  // becomes "\-\-db". Calling it twice on the same text would spoil it.
  std::string out;
  for (const char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// One line of running text; a leading '.' or '\'' would be read as a request.
void TextLine(std::ostringstream& out, const std::string& escaped) {
  // "\&" prints nothing but keeps the dot or quote from being the first character. It is added
  // after escaping, or its backslash would be printed.
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) out << "\\&";
  out << escaped << '\n';
}

// Keeps the line breaks of the help text, which roff would otherwise fill into one paragraph.
// Empty text writes nothing.
void Text(std::ostringstream& out, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!first) out << ".br\n";
    TextLine(out, Escape(line));
    first = false;
  }
}

// "--db PATH|URI REQUIRED": the option in bold, what it takes in italics.
std::string OptionTag(const std::string& name) {
  // "--db PATH REQUIRED" comes out as "\fB\-\-db\fR \fIPATH\fR (required)".
  std::istringstream words(name);
  std::string word, tag;
  bool plain = false;  // after "Excludes:", names of other options
  bool first = true;
  while (words >> word) {
    if (!first) tag += ' ';
    if (first) {
      tag += "\\fB" + Escape(word) + "\\fR";
    } else if (word == "REQUIRED") {
      tag += "(required)";
    } else if (plain || word == "..." || word.back() == ':') {
      // Stays set for the rest of the tag, so in "--run N Excludes: --tail" the last word is in
      // roman and not in italics as a value would be.
      plain = true;
      tag += Escape(word == "Excludes:" ? "excludes" : word);
    } else {
      tag += "\\fI" + Escape(word) + "\\fR";
    }
    first = false;
  }
  return tag;
}

std::string ManHeading(const std::string& heading) {
  if (heading == "Positionals") return "ARGUMENTS";
  if (heading == "Subcommands") return "COMMANDS";
  std::string up;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes beyond ASCII may have as plain char.
  for (const char c : heading) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

// Must match the file names the page writer uses, or the references lead nowhere: "run" gives
// "ppto-run".
std::string PageOf(const std::string& command) { return "ppto-" + command; }

}  // namespace

std::string ManPageFromHelp(const std::string& text, const ManPageNames& names,
                            std::size_t column) {
  const Help help = Parse(text, column);
  std::string title;
  for (const char c : names.page) {
    title += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::ostringstream out;
  // The empty third argument is the date; it holds the place so that the version lands in the
  // fourth.
  out << ".TH " << Escape(title) << " 1 \"\" \"" << Escape(names.version)
      << "\" \"User Commands\"\n";
  out << ".nh\n";  // option and file names must not be hyphenated

  // The top help's description starts "ppto: ...", which NAME says already.
  std::string summary = help.description;
  if (summary.rfind(names.page + ": ", 0) == 0) summary = summary.substr(names.page.size() + 2);
  out << ".SH NAME\n";
  TextLine(out, Escape(names.page) + " \\- " + Escape(summary));

  out << ".SH SYNOPSIS\n";
  std::string command = names.page;
  // The usage line writes "ppto run" where the page is called "ppto-run". If the two still differ,
  // the whole usage line is printed without bold.
  for (char& c : command) {
    if (c == '-') c = ' ';
  }
  if (help.usage.rfind(command, 0) == 0) {
    out << "\\fB" << Escape(command) << "\\fR" << Escape(help.usage.substr(command.size())) << '\n';
  } else {
    TextLine(out, Escape(help.usage));
  }

  out << ".SH DESCRIPTION\n";
  TextLine(out, Escape(summary));
  for (const std::string& p : help.paragraphs) {
    out << ".PP\n";
    TextLine(out, Escape(p));
  }

  for (const Section& s : help.sections) {
    out << ".SH " << ManHeading(s.heading) << '\n';
    for (const Entry& e : s.entries) {
      out << ".TP\n";
      // Tested before `columns`, which is also true for this section; otherwise commands would be
      // set as options and not as references to their pages.
      if (s.heading == "Subcommands") {
        out << "\\fB" << Escape(PageOf(e.name)) << "\\fR(1)\n";
      } else if (s.columns) {
        TextLine(out, OptionTag(e.name));
      } else {
        out << "\\fB" << Escape(e.name) << "\\fR\n";
      }
      Text(out, e.text);
    }
  }

  const std::vector<std::string>& pages = names.see_also;
  if (!pages.empty() || !names.more.empty()) {
    out << ".SH \"SEE ALSO\"\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // .BR alternates bold and roman without a space between, so the name is bold and "(1),"
      // follows directly; the last page gets no comma.
      out << ".BR " << Escape(pages[i]) << " (1)" << (i + 1 < pages.size() ? "," : "") << '\n';
    }
    if (!names.more.empty()) {
      out << ".PP\n";
      TextLine(out, Escape(names.more));
    }
  }
  return out.str();
}

// Descriptions that run over several lines stay in the entry's text, so they add no false names.
// Without a "Subcommands:" section the result is empty.
std::vector<std::string> CommandsOfHelp(const std::string& text, std::size_t column) {
  std::vector<std::string> commands;
  for (const Section& s : Parse(text, column).sections) {
    if (s.heading != "Subcommands") continue;
    for (const Entry& e : s.entries) commands.push_back(e.name);
  }
  return commands;
}

}  // namespace ppto
