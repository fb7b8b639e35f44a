// The user's guide (docs/guide.md) against the texts the program shows. Every
// text of the text table, every device banner, the instance-limit message, the
// version report with its caption, the window titles, the dialogs' own texts
// and the reason Windows shows when it is to shut down during an update must
// be quoted in the guide (formats by an example), and every row of its
// message table must quote a text the program can show. The web page's own
// texts (its notices, its lines under the window, its words and the tab's
// titles) likewise. So a text that changes or appears in the code fails here
// until the guide explains it.
#include "app/instance_name.h"
#include "compat/resources.h"
#include "ui/resource.h"
#include "ui/updater_dlg.h"
#include "ui/window_texts.h"
#include "update/version_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kGuideDir = GUIDE_DIR;
const std::string kGuidePath = kGuideDir + "/guide.md";
const char kMessageTableHeading[] = "## What each message means";

struct ProgramText {
  std::string source;  // where it comes from, for the failure message
  std::string text;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A menu shows "&A" as an underlined A and "&&" as "&".
std::string AsMenuShowsIt(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// What a reader compares: line breaks as "\n", each line without its outer
// blanks and with every run of blanks and tabs as one blank.
std::string Normalised(const std::string& text) {
  std::string out;
  std::string line;
  auto flush = [&] {
    size_t first = line.find_first_not_of(' ');
    size_t last = line.find_last_not_of(' ');
    if (!out.empty()) out += '\n';
    if (first != std::string::npos) out += line.substr(first, last - first + 1);
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      flush();
    } else if (c == ' ' || c == '\t') {
      if (line.empty() || line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  flush();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool IsFormat(const std::string& text) { return std::regex_search(text, std::regex("%[dXs]")); }

std::string Literal(char c) {
  if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) return std::string("\\") + c;
  return std::string(1, c);
}

// A format as the pattern of its examples: %d a number, %X hex digits, %s any
// text within its line; blanks and tabs as any run of blanks, since a blank
// %s can leave them side by side.
std::regex FormatPattern(const std::string& format) {
  std::string pattern;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char kind = format[++i];
      if (kind == 'd')
        pattern += "-?[0-9]+";
      else if (kind == 'X')
        pattern += "[0-9A-F]+";
      else if (kind == 's')
        pattern += "[^\\n]*?";
      else
        pattern += Literal(kind);  // "%%" shows as "%"
    } else if (c == ' ' || c == '\t') {
      pattern += "[ ]*";
    } else if (c == '\r') {
      // "\r\n" is one line break
    } else if (c == '\n') {
      pattern += "[ ]*\\n[ ]*";
    } else {
      pattern += Literal(c);
    }
  }
  return std::regex(pattern);
}

// True when a text quoted in the guide is how the program shows `shown`.
bool Quotes(const std::string& quoted, const std::string& shown) {
  if (IsFormat(shown)) return std::regex_match(Normalised(quoted), FormatPattern(shown));
  return Normalised(quoted) == Normalised(shown);
}

std::vector<ProgramText> TextsTheProgramShows() {
  std::vector<ProgramText> texts;
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
  for (UINT id = 0; id <= 0xFFFF; ++id) {
    char text[1024];
    if (LoadStringA(module, id, text, sizeof text) <= 0) continue;
    std::string shown = id == IDS_ABOUTBOX ? AsMenuShowsIt(text) : text;
    texts.push_back({"text " + std::to_string(id), shown});
  }
  for (const char* banner : kDiscoveryBanners) texts.push_back({"device banner", banner});
  char limit[256];
  std::snprintf(limit, sizeof limit, kInstanceLimitFormat, kMaxInstances);
  texts.push_back({"instance-limit message", limit});
  texts.push_back({"window title", InstanceName(1)});
  texts.push_back({"numbered window title", InstanceName(2)});
  texts.push_back({"version report caption", kVersionReportCaption});
  texts.push_back({"version report", kVersionReportFormat});
  texts.push_back({"version report, erased region", kErasedRegionText});
  texts.push_back({"shutdown block reason", CKv3UpdatorDlg::kShutdownReason});
  for (int dialogId : {IDD_UPDATER_DIALOG, IDD_ABOUTBOX}) {
    const compat::DialogTemplate* dialog = compat::FindDialogTemplate(dialogId);
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog template " << dialogId;
      continue;
    }
    const std::string source = "dialog " + std::to_string(dialogId);
    if (dialog->caption[0] != '\0') texts.push_back({source + " caption", dialog->caption});
    for (int i = 0; i < dialog->controlCount; ++i) {
      const compat::DialogControlTemplate& control = dialog->controls[i];
      // "#128" names the icon a static shows, not a text.
      if (control.text[0] != '\0' && control.text[0] != '#')
        texts.push_back({source + " control " + std::to_string(control.id), control.text});
    }
  }
  return texts;
}

std::vector<std::string> CodeSpans(const std::string& text) {
  std::vector<std::string> spans;
  static const std::regex kSpan("`([^`\n]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kSpan); it != std::sregex_iterator(); ++it)
    spans.push_back((*it)[1]);
  return spans;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The quotes of one table cell as one text: several quotes in a cell are the
// lines of one message ("`Device found.`<br>`Ready for update.`").
std::string CellQuote(const std::string& cell) {
  std::string quote;
  for (const std::string& span : CodeSpans(cell)) quote += (quote.empty() ? "" : "\n") + span;
  return quote;
}

struct Guide {
  std::vector<std::string> quotes;        // every quote, and every table cell's quotes joined
  std::vector<std::string> messageRows;   // first cell of each row of the message table
  std::vector<std::string> pictures;      // paths of the pictures it shows
};

Guide ReadGuide() {
  Guide guide;
  std::istringstream lines(ReadFile(kGuidePath));
  std::string line;
  bool inMessageTable = false;
  bool pastHeader = false;
  static const std::regex kPicture(R"(!\[[^\]]*\]\(([^)\s]+)\))");
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("## ", 0) == 0) {
      inMessageTable = line == kMessageTableHeading;
      pastHeader = false;
    }
    for (const std::string& span : CodeSpans(line)) guide.quotes.push_back(span);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kPicture); it != std::sregex_iterator(); ++it)
      guide.pictures.push_back((*it)[1]);
    if (line.rfind("|", 0) != 0) continue;
    std::vector<std::string> cells = Cells(line);
    for (const std::string& cell : cells) {
      if (CodeSpans(cell).size() > 1) guide.quotes.push_back(CellQuote(cell));
    }
    if (!inMessageTable || cells.empty()) continue;
    if (line.rfind("|---", 0) == 0 || line.rfind("| ---", 0) == 0) {
      pastHeader = true;
      continue;
    }
    if (pastHeader) guide.messageRows.push_back(CellQuote(cells[0]));
  }
  return guide;
}

TEST(GuideTexts, QuoteMatchingFollowsWhatTheWindowShows) {
  struct Case {
    const char* quoted;
    const char* shown;
    bool match;
  };
  const Case cases[] = {
      {"Time out error(3)", "Time out error(3)", true},
      {"Time out error(4)", "Time out error(3)", false},
      {"Device found.\nReady for update.", kBannerDeviceFound, true},
      {"Device found. Ready for update.", kBannerDeviceFound, false},
      {"Data transmit  839680 / 1679360", "Data transmit  %d / %d ", true},
      {"Data transmit  / 1679360", "Data transmit  %d / %d ", false},
      {"Data transmit  %d / %d", "Data transmit  %d / %d ", false},
      {"Erasing Flash memory 0x25A000 size 1679360", "Erasing Flash memory 0x%X size %d", true},
      {"BOOT: 1.00\nUPDATER: 1.00\nMAIN: 1.00 -> 1.10", kVersionReportFormat, true},
      {"BOOT: 1.00\nMAIN: 1.00 -> 1.10", kVersionReportFormat, false},
      {"About YAVO TLB-7 Firmware Updater(A)...", "About YAVO TLB-7 Firmware Updater(A)...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quoted) + " as " + c.shown);
    EXPECT_EQ(c.match, Quotes(c.quoted, c.shown));
  }
  EXPECT_EQ("About YAVO TLB-7 Firmware Updater(A)...", AsMenuShowsIt("About YAVO TLB-7 Firmware Updater(&A)..."));
}

TEST(GuideTexts, GuideQuotesEveryTextTheProgramShows) {
  const Guide guide = ReadGuide();
  ASSERT_FALSE(guide.quotes.empty()) << "cannot read " << kGuidePath;
  const std::vector<ProgramText> texts = TextsTheProgramShows();
  ASSERT_GT(texts.size(), 1u) << "no text table: is tlb7_resources linked?";
  for (const ProgramText& shown : texts) {
    bool quoted = false;
    for (const std::string& quote : guide.quotes) quoted = quoted || Quotes(quote, shown.text);
    EXPECT_TRUE(quoted) << shown.source << " \"" << shown.text << "\" is not quoted in " << kGuidePath
                        << (IsFormat(shown.text) ? " (quote an example of this format)" : "");
  }
}

TEST(GuideTexts, EveryMessageRowQuotesATextTheProgramShows) {
  const Guide guide = ReadGuide();
  ASSERT_FALSE(guide.messageRows.empty()) << "no table under \"" << kMessageTableHeading << "\" in " << kGuidePath;
  const std::vector<ProgramText> texts = TextsTheProgramShows();
  for (const std::string& row : guide.messageRows) {
    bool known = false;
    for (const ProgramText& shown : texts) known = known || (!row.empty() && Quotes(row, shown.text));
    EXPECT_TRUE(known) << "the message table's row \"" << row << "\" is no text the program shows";
  }
}

// The web page's own notices (app/web/start.js): the first text of each
// entry of tlb7Notices is the one a reader sees first.
std::vector<std::string> PageNotices() {
  const std::string script = ReadFile(PAGE_START_SCRIPT);
  std::vector<std::string> notices;
  static const std::regex kNotice(R"re("[a-z-]+": \[\s*"([^"]+)")re");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), kNotice); it != std::sregex_iterator(); ++it)
    notices.push_back((*it)[1]);
  return notices;
}

// The texts of one object of a page script, `name: {` to its closing `},`,
// in order: each key's string, its pieces joined where the script splits it
// with "+" (the scripts' strings hold no quotes or escapes).
std::vector<std::pair<std::string, std::string>> ScriptTexts(const std::string& script, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> texts;
  const size_t start = script.find(name + ": {");
  if (start == std::string::npos) return texts;
  const size_t end = script.find("\n  },", start);
  const std::string block = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
  static const std::regex kEntry(R"re("?([A-Za-z-]+)"?: ((?:"[^"\n]*"(?:\s*\+\s*)?)+))re");
  static const std::regex kPiece(R"re("([^"\n]*)")re");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), kEntry); it != std::sregex_iterator(); ++it) {
    const std::string pieces = (*it)[2];
    std::string text;
    for (auto p = std::sregex_iterator(pieces.begin(), pieces.end(), kPiece); p != std::sregex_iterator(); ++p)
      text += (*p)[1];
    texts.emplace_back((*it)[1], text);
  }
  return texts;
}

// What the page writes under the running window (app/web/page_status.js).
std::vector<std::string> PageStatusLines() {
  std::vector<std::string> lines;
  for (const auto& entry : ScriptTexts(ReadFile(PAGE_STATUS_SCRIPT), "status")) lines.push_back(entry.second);
  return lines;
}

// The page's text once the program has ended (app/web/index.html).
std::string PageEndedText() {
  const std::string page = ReadFile(PAGE_HTML);
  std::smatch found;
  static const std::regex kEnded(R"re(<section id="ended"[^>]*>\s*<p>([^<]+)</p>)re");
  return std::regex_search(page, found, kEnded) ? std::string(found[1]) : std::string();
}

// A title of the tab as a format of the program's kind: {percent} a number,
// every other {name} a text.
std::string TitleAsFormat(const std::string& title) {
  std::string format = std::regex_replace(title, std::regex("%"), "%%");
  format = std::regex_replace(format, std::regex(R"(\{percent\})"), "%d");
  return std::regex_replace(format, std::regex(R"(\{\w+\})"), "%s");
}

// First cells of the rows of the table under `heading` (a "### " heading).
std::vector<std::string> TableRowsUnder(const std::string& heading) {
  std::istringstream lines(ReadFile(kGuidePath));
  std::vector<std::string> rows;
  std::string line;
  bool inside = false;
  bool pastHeader = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#", 0) == 0) inside = line == heading;
    if (!inside || line.rfind("|", 0) != 0) continue;
    if (line.rfind("|---", 0) == 0) {
      pastHeader = true;
    } else if (pastHeader) {
      rows.push_back(CellQuote(Cells(line)[0]));
    }
  }
  return rows;
}

TEST(GuideTexts, TheWebPagesTableHoldsEveryMessageOfThePageAndNothingElse) {
  const std::vector<std::string> notices = PageNotices();
  ASSERT_GE(notices.size(), 5u) << "cannot read the notices of " << PAGE_START_SCRIPT;
  const std::vector<std::string> lines = PageStatusLines();
  ASSERT_GE(lines.size(), 2u) << "cannot read the lines of " << PAGE_STATUS_SCRIPT;
  const std::string ended = PageEndedText();
  ASSERT_FALSE(ended.empty()) << "cannot read the ended text of " << PAGE_HTML;
  std::vector<std::string> messages = notices;
  messages.insert(messages.end(), lines.begin(), lines.end());
  messages.push_back(ended);
  const std::vector<std::string> rows = TableRowsUnder("### What the page may tell you");
  EXPECT_EQ(messages, rows) << "the guide's table of the page's messages lists them in the scripts' order: "
                               "the notices, the lines under the window, the end";
}

TEST(GuideTexts, GuideQuotesThePagesWordsAndAnExampleOfEachTitle) {
  const std::string script = ReadFile(PAGE_STATUS_SCRIPT);
  std::vector<ProgramText> texts;
  for (const char* word : {"notify", "saveLog"}) {
    std::smatch found;
    if (std::regex_search(script, found, std::regex(std::string("\\n  ") + word + R"re(: "([^"]+)")re")))
      texts.push_back({std::string("page word ") + word, found[1]});
    else
      ADD_FAILURE() << "no " << word << " in " << PAGE_STATUS_SCRIPT;
  }
  const auto titles = ScriptTexts(script, "titles");
  ASSERT_GE(titles.size(), 4u) << "cannot read the titles of " << PAGE_STATUS_SCRIPT;
  for (const auto& title : titles) texts.push_back({"tab title " + title.first, TitleAsFormat(title.second)});
  const Guide guide = ReadGuide();
  for (const ProgramText& shown : texts) {
    bool quoted = false;
    for (const std::string& quote : guide.quotes) quoted = quoted || Quotes(quote, shown.text);
    EXPECT_TRUE(quoted) << shown.source << " \"" << shown.text << "\" is not quoted in " << kGuidePath;
  }
}

TEST(GuideTexts, PicturesTheGuideShowsArePngFilesBesideIt) {
  const Guide guide = ReadGuide();
  ASSERT_FALSE(guide.pictures.empty());
  for (const std::string& picture : guide.pictures) {
    SCOPED_TRACE(picture);
    EXPECT_EQ(std::string::npos, picture.find("://")) << "a picture of the guide must be a file of the checkout";
    std::string bytes = ReadFile(kGuideDir + "/" + picture);
    EXPECT_EQ(0u, bytes.rfind("\x89PNG\r\n\x1a\n", 0)) << "missing or not a PNG";
  }
}

}  // namespace
