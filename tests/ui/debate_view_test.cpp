#include "ui/debate/debate_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../ghost/sandbox.h"
#include "ghost/manager.h"
#include "painted.h"
#include "support/scripted_daemon.h"
#include "term/color.h"
#include "term/text.h"
#include "term/vterm_screen.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using ghost::GhostAgentInfo;
using term::Rgb;
using term_test::VtScreen;

constexpr Rgb kAmber{0xFB, 0xBF, 0x24};
constexpr Rgb kQuiet{0x4B, 0x55, 0x63};
constexpr Rgb kNeutral{0x94, 0xA3, 0xB8};

using ui_test::edge;
using ui_test::framed;
using ui_test::Painted;
using ui_test::repeat;

const std::string kFooter = "  ←/→: Pilih Agent  ·  k: Kill Agent  ·  Tab/Ctrl+D: Kembali ke Chat";
const std::string kAnswerFooter =
    "  ←/→: Pilih Agent  ·  y/n: Jawab Izin  ·  k: Kill Agent  ·  Tab/Ctrl+D: Kembali ke Chat";

GhostAgentInfo agent(int64_t id, std::string task, std::string status, std::string log = "") {
  return GhostAgentInfo{id, std::move(task), std::move(status), std::chrono::system_clock::now(),
                        std::move(log)};
}

// A model whose last status poll found these agents.
MainModel withAgents(std::vector<GhostAgentInfo> agents, int64_t selected = 0) {
  MainModel m = NewMainModel(nullptr, nullptr, "/p", "", qv::Map::object());
  m.Sidebar.GhostAgents = std::move(agents);
  m.Debate.SelectedDebateAgentID = selected;
  return m;
}

// The debate panel after its refresh read the logs, as its timer's command
// does while the view is open.
std::string refreshed(MainModel& m, int width, int height) {
  m.Height = height;
  const term::Msg msg = m.debateRefreshCmd(true).Run();
  m.Debate.Refreshed(*msg.As<DebateRefreshedMsg>(), m.Sidebar.GhostAgents);
  return m.DebateView(width, height);
}
std::string refreshed(MainModel&& m, int width, int height) {
  return refreshed(m, width, height);
}

std::string numberedLines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
  return out;
}

class DebateViewTest : public ::testing::Test {
 public:
  void SetUp() override { term::SetDefaultProfile(term::Profile::kTrueColor); }

  std::string logFile(const std::string& text) {
    const fs::path path = Dir.Path() / ".qv-ghost-1.log";
    testsupport::WriteFile(path, text);
    return path.string();
  }

  testsupport::TempDir Dir;
};

// Panel 120x30: left 32 with its border (30 inside), right 88 (86); 28 rows
// with their border above the blank row and the hints.
TEST_F(DebateViewTest, NoAgents) {
  const std::string view = refreshed(withAgents({}), 120, 30);
  EXPECT_EQ(term::Width(view), 120);
  Painted p(view);
  ASSERT_EQ(p.Rows, 30);
  const std::vector<std::string> left = {
      edge("╭", 30, "╮"),
      framed("", 30),
      framed(" 🤖 ACTIVE AGENTS", 30),
      framed("", 30),
      framed(" Tidak ada agent aktif.", 30),
      framed(" Ketik /ghost <task> untuk", 30),
      framed(" memulai.", 30),
  };
  const std::vector<std::string> right = {
      edge("╭", 86, "╮"),
      framed("", 86),
      framed("  💬 LOG DISKUSI AGENT #0", 86),
      framed("", 86),
      framed("  Pilih salah satu agent di panel kiri untuk melihat log aktivitas perdebatan secara",
             86),
      framed("  real-time.", 86),
  };
  for (int r = 0; r < 28; ++r) {
    const auto i = static_cast<size_t>(r);
    const std::string wantLeft = r == 27           ? edge("╰", 30, "╯")
                                 : i < left.size() ? left[i]
                                                   : framed("", 30);
    const std::string wantRight = r == 27            ? edge("╰", 86, "╯")
                                  : i < right.size() ? right[i]
                                                     : framed("", 86);
    EXPECT_EQ(p.Span(r, 0, 32), wantLeft) << r;
    EXPECT_EQ(p.Span(r, 32, 120), wantRight) << r;
  }
  EXPECT_EQ(p.Screen.Row(28), "");
  EXPECT_EQ(p.Screen.Row(29), kFooter);

  auto& s = p.Screen;
  EXPECT_EQ(s.Fg(0, 0), (Rgb{0x2D, 0x37, 0x48}));
  EXPECT_EQ(s.Fg(0, 32), (Rgb{0x5B, 0x21, 0xB6}));
  EXPECT_EQ(s.Fg(2, 2), (Rgb{0xA7, 0x8B, 0xFA}));
  EXPECT_TRUE(s.Bold(2, 2));
  EXPECT_EQ(s.Fg(4, 2), kQuiet);
  EXPECT_TRUE(s.Italic(4, 2));
  EXPECT_EQ(s.Fg(6, 2), kQuiet);
  EXPECT_EQ(s.Fg(2, 35), kAmber);
  EXPECT_TRUE(s.Bold(2, 35));
  EXPECT_EQ(s.Fg(4, 35), kQuiet);
  EXPECT_TRUE(s.Italic(5, 35));
  EXPECT_EQ(s.Fg(29, 2), (Rgb{0x6B, 0x72, 0x80}));
  EXPECT_TRUE(s.Italic(29, 2));
}

TEST_F(DebateViewTest, LeftWidthIsAThirdUpTo32) {
  struct Case {
    int64_t Panel;
    int Left;
  };
  for (const Case& c : {Case{20, 6}, Case{60, 20}, Case{120, 32}, Case{300, 32}}) {
    SCOPED_TRACE(c.Panel);
    Painted p(refreshed(withAgents({agent(1, "t", "completed")}), c.Panel, 30));
    const int right = static_cast<int>(c.Panel) - c.Left;  // both with their border
    EXPECT_EQ(p.Screen.Row(0), edge("╭", c.Left - 2, "╮") + edge("╭", right - 2, "╮"));
    EXPECT_EQ(term::Width(p.Screen.Row(0)), c.Panel);
  }
}

// Panel 60: left 20 with its border, text area 16, tasks up to 14 code points
// are whole.
TEST_F(DebateViewTest, TaskCutting) {
  struct Case {
    int64_t Panel;
    std::string Task;
    std::vector<std::string> Rows;  // the entry's item rows
  };
  const Case cases[] = {
      {60, "short", {"   #1: short"}},
      {60, "abcdefghijklmn", {"   #1:", " abcdefghijklmn"}},
      {60, "abcdefghijklmno", {"   #1:", " abcdefghijk..."}},
      {60, "ééééééééééééééé", {"   #1:", " ééééééééééé..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Task);
    Painted p(refreshed(withAgents({agent(1, c.Task, "completed")}), c.Panel, 30));
    const int left = static_cast<int>(c.Panel / 3);
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(p.Span(4 + static_cast<int>(i), 0, left), framed(c.Rows[i], left - 2)) << i;
    }
  }
  // Panel 21: left 7 with its border, a text area of 3, where no character of
  // a task is left beside "...".
  Painted p(refreshed(withAgents({agent(1, "qqq", "completed")}), 21, 30));
  std::string left;
  for (int r = 0; r < p.Rows; ++r) left += p.Span(r, 0, 7);
  EXPECT_EQ(left.find("q"), std::string::npos);
  EXPECT_NE(left.find("..."), std::string::npos);
}

TEST_F(DebateViewTest, StatusesAndSelection) {
  struct Case {
    std::string Status, Shown;
    Rgb Colour;
    bool Bold;
  };
  const Case cases[] = {
      {"running", "RUNNING", kAmber, true},  {"completed", "COMPLETED", {0x34, 0xD3, 0x99}, false},
      {"killed", "KILLED", kNeutral, false}, {"Running", "RUNNING", kNeutral, false},
      {"paused", "PAUSED", kNeutral, false},
  };
  std::vector<GhostAgentInfo> agents;
  for (size_t i = 0; i < std::size(cases); ++i) {
    agents.push_back(agent(static_cast<int64_t>(i + 1), "t", cases[i].Status));
  }
  agents[0].StartedAt -= std::chrono::seconds(100);  // only a running agent has a run time
  // Panel 120x40: left 32 with its border, wide enough for a status line.
  Painted p(refreshed(withAgents(agents, 2), 120, 40));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Status);
    const int row = 4 + 3 * static_cast<int>(i);
    const bool selected = i == 1;
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(p.Span(row, 0, 32), framed((selected ? " ▸ #" : "   #") + id + ": t", 30));
    const Rgb item = selected ? Rgb{0xFF, 0xFF, 0xFF} : Rgb{0xDD, 0xD6, 0xFE};
    EXPECT_EQ(p.Screen.Fg(row, 4), item);
    EXPECT_EQ(p.Screen.Bg(row, 4),
              selected ? std::optional<Rgb>(Rgb{0x5B, 0x21, 0xB6}) : std::nullopt);
    EXPECT_EQ(p.Screen.Bold(row, 4), selected);
    EXPECT_EQ(p.Screen.Bg(row, 2), std::nullopt);  // the marker stands outside the item

    const std::string status = p.Span(row + 1, 0, 32);
    const std::string start = "│    " + c.Shown + " · ";
    ASSERT_EQ(status.rfind(start, 0), 0u) << status;
    const int seconds = std::stoi(status.substr(start.size()));
    if (i == 0) {
      EXPECT_GE(seconds, 100);
      EXPECT_LE(seconds, 160);
    } else {
      EXPECT_EQ(seconds, 0);
    }
    EXPECT_EQ(p.Screen.Fg(row + 1, 5), c.Colour);
    EXPECT_EQ(p.Screen.Bold(row + 1, 5), c.Bold);
    EXPECT_EQ(p.Span(row + 2, 0, 32), framed("", 30));
  }
  EXPECT_EQ(p.Span(2, 32, 120), framed("  💬 LOG DISKUSI AGENT #2", 86));
}

// Panel 60: the right panel spans columns 20 to 59, its text area 34 wide;
// lines from row 4 on. The hints take 3 rows below the panels.
TEST_F(DebateViewTest, LastLinesOfTheLog) {
  struct Case {
    const char* Name;
    std::string Log;
    int64_t Height;
    std::vector<std::string> Want;
  };
  std::vector<std::string> last20, last19;
  for (int i = 81; i <= 100; ++i) last20.push_back("line " + std::to_string(i));
  last19.assign(last20.begin() + 1, last20.end());
  last19.push_back("");
  const Case cases[] = {
      {"100 lines", numberedLines(100), 30, last20},
      {"a final line feed is a line", numberedLines(100) + "\n", 30, last19},
      {"short log", "a\n\nb", 30, {"a", "", "b"}},
      {"one line fits", numberedLines(100), 11, {"line 100"}},
      {"no room for lines", numberedLines(100), 10, {}},
      {"tiny panel", numberedLines(100), 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = logFile(c.Log);
    Painted p(refreshed(withAgents({agent(1, "t", "running", path)}, 1), 60, c.Height));
    EXPECT_EQ(p.Span(2, 20, 60), framed("  💬 LOG DISKUSI AGENT #1", 38));
    EXPECT_EQ(p.Span(3, 20, 60), framed("", 38));
    for (size_t i = 0; i < c.Want.size(); ++i) {
      EXPECT_EQ(p.Span(4 + static_cast<int>(i), 20, 60), framed("  " + c.Want[i], 38)) << i;
    }
    const int after = 4 + static_cast<int>(c.Want.size());
    EXPECT_EQ(p.Span(after, 20, 60), after < p.Rows - 4 ? framed("", 38) : edge("╰", 38, "╯"));
    EXPECT_EQ(p.Screen.Fg(4, 23), std::nullopt);  // the log keeps the default colour
    if (c.Want.empty()) {
      EXPECT_EQ(p.Screen.Text().find("line"), std::string::npos);
    }
  }
}

// Panel 60: a line of 100 cells wraps to 34, 34 and 32 in the log's text
// area. Where the wrapped tail has more rows than the panel, the top ones go
// and the panel keeps its height, the newest line last.
TEST_F(DebateViewTest, LongLogLinesWrapAndTheNewestStayInView) {
  struct Case {
    int Height;
    std::vector<std::string> Want;  // the log's rows from row 4, then a blank one
  };
  const std::string x34(34, 'x'), x32(32, 'x');
  const Case cases[] = {
      {14, {"old line", x34, x34, x32, "tail end"}},  // all of it
      {13, {x34, x34, x32, "tail end"}},
      {12, {x34, x32, "tail end"}},
      {11, {"tail end"}},  // the refresh read only the last line
  };
  const std::string path = logFile("old line\n" + std::string(100, 'x') + "\ntail end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Height);
    const std::string view =
        refreshed(withAgents({agent(1, "t", "running", path)}, 1), 60, c.Height);
    EXPECT_EQ(term::Height(view), c.Height);
    EXPECT_EQ(term::Width(view), 60);
    Painted p(view);
    for (size_t i = 0; i < c.Want.size(); ++i) {
      EXPECT_EQ(p.Span(4 + static_cast<int>(i), 20, 60), framed("  " + c.Want[i], 38)) << i;
    }
    const int after = 4 + static_cast<int>(c.Want.size());
    EXPECT_EQ(p.Span(after, 20, 60), framed("", 38));  // the padding, or a spare row
    EXPECT_EQ(p.Span(c.Height - 4, 20, 60), edge("╰", 38, "╯"));
    EXPECT_EQ(p.Screen.Text().find("old line") != std::string::npos, c.Want[0] == "old line");
  }
}

TEST_F(DebateViewTest, WaitingForTheLog) {
  struct Case {
    const char* Name;
    int64_t Selected;
    std::function<std::string(DebateViewTest&)> Log;  // the agent's log path
  };
  const Case cases[] = {
      {"empty log", 1, [](DebateViewTest& t) { return t.logFile(""); }},
      {"missing log", 1, [](DebateViewTest& t) { return (t.Dir.Path() / "nowhere.log").string(); }},
      {"no log path", 1, [](DebateViewTest&) { return std::string(); }},
      {"a directory", 1, [](DebateViewTest& t) { return t.Dir.Path().string(); }},
      {"unknown agent", 9, [](DebateViewTest& t) { return t.logFile("text"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Painted p(refreshed(withAgents({agent(1, "t", "running", c.Log(*this))}, c.Selected), 60, 30));
    EXPECT_EQ(p.Span(2, 20, 60),
              framed("  💬 LOG DISKUSI AGENT #" + std::to_string(c.Selected), 38));
    EXPECT_EQ(p.Span(4, 20, 60), framed("  Menunggu output log...", 38));
    EXPECT_EQ(p.Screen.Fg(4, 23), kQuiet);
    EXPECT_TRUE(p.Screen.Italic(4, 23));
    EXPECT_EQ(p.Screen.Text().find("▸") != std::string::npos, c.Selected == 1);
  }
}

TEST_F(DebateViewTest, TinyAndNegativeSizesDraw) {
  const std::string path = logFile(numberedLines(30));
  MainModel m = withAgents({agent(1, "a task of some length", "running", path)}, 1);
  for (int64_t w : {-40, -1, 0, 1, 2, 3, 9, 12}) {
    for (int64_t h : {-40, -1, 0, 1, 6, 7, 11}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      Painted p(refreshed(m, w, h));
      EXPECT_EQ(p.Screen.Row(0).rfind("╭", 0), 0u);
      // The hints, below the panels, wrap to the panel's width where it has one.
      int bottom = p.Rows - 1;
      while (bottom > 0 && p.Screen.Row(bottom).rfind("╰", 0) != 0) --bottom;
      ASSERT_GT(bottom, 0);
      for (int r = bottom + 1; r < p.Rows && w > 0; ++r) {
        EXPECT_LE(term::Width(p.Screen.Row(r)), w) << r;
      }
      const std::string last = p.Screen.Row(p.Rows - 1);  // the hints' end
      EXPECT_TRUE(!last.empty() && (last.ends_with("ke Chat") || kFooter.ends_with(last))) << last;
    }
  }
}

// Whatever the log and the list hold, the view is exactly the panel's size
// and the log's last line is in view, its last text.
TEST_F(DebateViewTest, FitsThePanelAndShowsTheLastLogLine) {
  struct Size {
    int Width, Height;
  };
  std::string log;
  for (int i = 1; i <= 500; ++i) {
    log += "baris " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 9 * 25), 'y') +
           "\n";
  }
  log += "AKHIR LOG";
  const std::string path = logFile(log);
  for (const int64_t selected :
       {int64_t{1}, int64_t{123456789012}}) {  // a long number widens the title
    std::vector<GhostAgentInfo> agents;
    for (int64_t id = 1; id <= 20; ++id) {
      agents.push_back(agent(id == 20 ? selected : id,
                             "tugas yang cukup panjang " + std::string(60, 't'), "running", path));
    }
    for (const Size size :
         {Size{50, 13}, Size{80, 23}, Size{120, 40}, Size{170, 60}, Size{10, 3}}) {
      SCOPED_TRACE(std::to_string(size.Width) + "x" + std::to_string(size.Height) + " #" +
                   std::to_string(selected));
      const std::string view = refreshed(withAgents(agents, selected), size.Width, size.Height);
      Painted p(view);
      ASSERT_EQ(p.Screen.Row(0).rfind("╭", 0), 0u);
      if (size.Width < 50) continue;  // drawn, but too small to fit
      EXPECT_EQ(term::Width(view), size.Width);
      EXPECT_EQ(term::Height(view), size.Height);
      const int row = p.RowOf("AKHIR LOG");
      ASSERT_NE(row, -1);
      // Nothing of the log below it: the padding row, then the border.
      const int left = std::min(size.Width / 3, 32);
      EXPECT_EQ(p.Span(row + 1, left, size.Width), framed("", size.Width - left - 2));
      EXPECT_EQ(p.Span(row + 2, left, size.Width), edge("╰", size.Width - left - 2, "╯"));
    }
  }
}

// The tail against splitting and joining the whole text.
std::string lastLines(const std::string& text, int64_t n) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const size_t keep = static_cast<size_t>(std::max<int64_t>(0, n));
  const size_t first = lines.size() > keep ? lines.size() - keep : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

TEST_F(DebateViewTest, TailOfSmallLogs) {
  struct Case {
    std::string Text;
    int64_t Lines;
    std::optional<std::string> Want;
  };
  const Case cases[] = {
      {"", 5, std::nullopt}, {"a", 0, ""},      {"a", -3, ""},          {"a", 1, "a"},
      {"a\n", 1, ""},        {"a\n", 2, "a\n"}, {"a\nb\nc", 2, "b\nc"}, {"\n\n\n", 2, "\n"},
      {"a\nb", 5, "a\nb"},   {"\n", 1, ""},     {"\n", 2, "\n"},        {"é\nü", 1, "ü"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text) + " " + std::to_string(c.Lines));
    EXPECT_EQ(readLogTail(logFile(c.Text), c.Lines), c.Want);
    if (c.Want) {
      EXPECT_EQ(*c.Want, lastLines(c.Text, c.Lines));  // the reference agrees
    }
  }
}

// Logs around the size of a read, with line feeds dense, sparse or absent and
// placed on the boundaries, against the whole-text reference.
TEST_F(DebateViewTest, TailMatchesTheWholeLog) {
  std::mt19937 rng(20261215);
  const size_t sizes[] = {1, 2, 65535, 65536, 65537, 131075, 300000};
  const double densities[] = {0.0, 0.00002, 0.01, 0.5};
  const int64_t counts[] = {0, 1, 2, 7, 40, 5000, 1 << 30};
  for (size_t size : sizes) {
    for (double density : densities) {
      std::string text(size, 'x');
      std::bernoulli_distribution feed(density);
      for (char& ch : text) ch = feed(rng) ? '\n' : static_cast<char>('a' + rng() % 26);
      if (density > 0 && size > 65537) text[65535] = text[65536] = text[size - 1] = '\n';
      const std::string path = logFile(text);
      for (int64_t n : counts) {
        SCOPED_TRACE(std::to_string(size) + " " + std::to_string(density) + " " +
                     std::to_string(n));
        const auto tail = readLogTail(path, n);
        ASSERT_TRUE(tail.has_value());
        EXPECT_TRUE(*tail == lastLines(text, n));
      }
    }
  }
}

TEST_F(DebateViewTest, TailOfFilesThatAreNotLogs) {
  EXPECT_EQ(readLogTail((Dir.Path() / "missing").string(), 3), std::nullopt);
  EXPECT_EQ(readLogTail(Dir.Path().string(), 3), std::nullopt);
  // A FIFO with no writer would block an ordinary read for good.
  const fs::path fifo = Dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readLogTail(fifo.string(), 3), std::nullopt);
}

// ---- questions of background agents --------------------------------------------

size_t sendKeysCalls(const ghosttest::Sandbox& sb) {
  size_t n = 0;
  for (const auto& call : sb.TmuxCalls()) n += !call.empty() && call[0] == "send-keys";
  return n;
}

// Two stand-in agents on a private tmux server, the first asking permission:
// the view marks it while it waits, offers y/n while it is selected, and the
// y key answers it once, through its terminal.
TEST_F(DebateViewTest, AnAgentsQuestionIsMarkedAndAnsweredWithY) {
  ghosttest::Sandbox sb(ghosttest::Shell::kDashStays);
  sb.Hold();  // the asking agent waits after reading its answer, the other throughout
  auto mgr = ghost::NewGhostManager(sb.Root().string());
  MainModel m = NewMainModel(nullptr, mgr, sb.Root().string(), "", qv::Map::object());
  for (const std::string task : {"ask 1", "diam"}) {
    ASSERT_TRUE(std::holds_alternative<GhostAgentInfo>(mgr->Spawn(task))) << task;
  }
  // Keys run their commands here, as the event loop would on its tasks.
  auto press = [&m](term::Msg key) { term::Settle(m, m.Update(key)); };
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return mgr->AwaitingAnswer(1); }));
  m.Height = 30;
  // The view opens on the question that waits, though #2 is newer: its log
  // and the answer keys are there without another key.
  press(term::Key(term::KeyType::kCtrlD));
  ASSERT_TRUE((m.CurrentMode() == Mode::kDebate));
  ASSERT_EQ(m.Debate.SelectedDebateAgentID, 1);

  // Agent rows: #1 at 4 and its status at 5, #2 at 7 and 8.
  auto statusOf = [](Painted& p, int row) { return p.Span(row, 0, 34); };
  const std::string waiting = "│    MENUNGGU JAWABAN · ";
  const std::string running = "│    RUNNING · ";
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "refreshed" : "as opened");
    Painted p(again ? refreshed(m, 120, 30) : m.DebateView(120, 30));
    EXPECT_TRUE(statusOf(p, 5).starts_with(waiting)) << statusOf(p, 5);
    EXPECT_EQ(p.Screen.Fg(5, 5), kAmber);
    EXPECT_TRUE(p.Screen.Bold(5, 5));
    EXPECT_TRUE(statusOf(p, 8).starts_with(running)) << statusOf(p, 8);
    EXPECT_EQ(p.Screen.Row(p.Rows - 1), kAnswerFooter);
    EXPECT_NE(p.RowOf("Izinkan? [Y/n]:"), -1);  // the log's last line
  }

  // The other agent asks nothing: no answer keys for it, and its keys type
  // nothing; the footer says where the question waits.
  press(term::Runes("l"));
  ASSERT_EQ(m.Debate.SelectedDebateAgentID, 2);
  {
    Painted p(refreshed(m, 120, 30));
    EXPECT_TRUE(statusOf(p, 5).starts_with(waiting)) << statusOf(p, 5);
    EXPECT_EQ(p.Screen.Row(p.Rows - 1), "  #1 menunggu jawaban (pilih, lalu y/n)  ·" + kFooter);
    // Picked by hand: the question does not pull the view back.
    EXPECT_EQ(m.Debate.SelectedDebateAgentID, 2);
  }
  const size_t typed = sendKeysCalls(sb);  // the two spawns'
  press(term::Runes("y"));
  press(term::Runes("n"));
  EXPECT_EQ(sendKeysCalls(sb), typed);

  press(term::Runes("h"));
  ASSERT_EQ(m.Debate.SelectedDebateAgentID, 1);
  press(term::Runes("y"));
  EXPECT_EQ(sendKeysCalls(sb), typed + 1);
  {
    // The log still ends with the question, which is answered all the same.
    Painted p(refreshed(m, 120, 30));
    EXPECT_TRUE(statusOf(p, 5).starts_with(running)) << statusOf(p, 5);
    EXPECT_EQ(p.Screen.Row(p.Rows - 1), kFooter);
  }
  press(term::Runes("y"));
  press(term::Runes("n"));
  EXPECT_EQ(sendKeysCalls(sb), typed + 1);  // never a second answer to one question

  sb.Release();
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return mgr->CheckStatus(1) == "completed"; }));
  const std::string log = mgr->GetOutput(1);
  EXPECT_NE(log.find("  Izinkan? [Y/n]: jawaban: y\n"), std::string::npos) << log;
}

// A new agent's log fills the view as it opens, with no key: the view shows
// the newest running agent, not the oldest one listed, and the timer's
// refresh, armed before anything was selected, does not blank it.
TEST_F(DebateViewTest, ANewAgentsLogShowsWithoutAKey) {
  ghosttest::Sandbox sb(ghosttest::Shell::kDashStays);
  sb.Hold();
  // An agent of an earlier version, long done, comes first in the list.
  testsupport::WriteFile(sb.Root() / ".qv-ghost-1.json", R"({"id":1,"task":"lama"})");
  testsupport::WriteFile(sb.Root() / ".qv-ghost-1.log", "log lama\n");
  auto mgr = ghost::NewGhostManager(sb.Root().string());
  ASSERT_TRUE(std::holds_alternative<GhostAgentInfo>(mgr->Spawn("baru")));
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return sb.StubCalls().size() == 1; }));
  const std::string started = "agent " + sb.StubCalls()[0].Pid + " starts";
  ASSERT_TRUE(ghosttest::WaitUntil([&] { return mgr->GetOutput(2).starts_with(started); }));

  MainModel m = NewMainModel(nullptr, mgr, sb.Root().string(), "", qv::Map::object());
  m.Height = 30;
  const term::Cmd opened = m.Update(term::Key(term::KeyType::kCtrlD));
  term::Settle(m, opened);  // the listing and the read it leads to; not the timer
  ASSERT_EQ(m.Debate.SelectedDebateAgentID, 2);
  auto shown = [&m] { return Painted(m.DebateView(120, 30)); };
  EXPECT_NE(shown().RowOf(started), -1);
  EXPECT_EQ(shown().RowOf("log lama"), -1);

  // The timer's refresh was armed as the view opened, before #2 was selected.
  ASSERT_TRUE((opened.GetKind() == term::Cmd::Kind::kBatch));
  int ticks = 0;
  for (const term::Cmd& child : opened.Children()) {
    if (child.GetKind() != term::Cmd::Kind::kTick) continue;
    ++ticks;
    const term::Cmd next = m.Update(child.Run());
    EXPECT_TRUE(next);  // the next one is armed
  }
  ASSERT_EQ(ticks, 1);
  EXPECT_NE(shown().RowOf(started), -1);
  EXPECT_EQ(shown().RowOf("Menunggu output log..."), -1);
  sb.Release();
}

}  // namespace
}  // namespace ui
