#include "ui/kanban/kanban_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "painted.h"
#include "term/color.h"
#include "term/text.h"
#include "term/vterm_screen.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using term::Rgb;
using term_test::VtScreen;

constexpr Rgb kAmber{0xFB, 0xBF, 0x24};
constexpr Rgb kNeutral{0x94, 0xA3, 0xB8};
constexpr Rgb kCardFrame{0x1E, 0x24, 0x33};
constexpr Rgb kHighlight{0xA7, 0x8B, 0xFA};

using ui_test::edge;
using ui_test::framed;
using ui_test::Painted;
using ui_test::repeat;

const std::string kFooter =
    "  ↑↓/←→: Pilih Kartu  ·  Space: Pindahkan  ·  a: Tambah  ·  d: Hapus  ·  Tab/Ctrl+K: "
    "Kembali ke Chat";

MainModel board(std::vector<KanbanTask> tasks) {
  MainModel m = NewMainModel(nullptr, nullptr, "/p", "", qv::Map::object());
  m.Board.KanbanTasks = std::move(tasks);
  return m;
}

KanbanTask task(int64_t id, std::string title, std::string status, std::string priority = "low") {
  return KanbanTask{id, std::move(title), "", std::move(status), std::move(priority), "", ""};
}

class KanbanViewTest : public ::testing::Test {
 protected:
  void SetUp() override { term::SetDefaultProfile(term::Profile::kTrueColor); }
};

// Panel 75x20: columns 23 wide (25 with the border), 14 rows tall (16 with it).
TEST_F(KanbanViewTest, EmptyBoard) {
  MainModel m = board({});
  Painted p(m.KanbanView(75, 20));
  ASSERT_EQ(p.Rows, 18);
  const std::vector<std::string> headers = {" 🎯 TODO (0)", " ⚡ IN PROGRESS (0)", " ✅ DONE (0)"};
  const Rgb colours[] = {{0x38, 0xBD, 0xF8}, kAmber, {0x34, 0xD3, 0x99}};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const int x = 25 * c;
    EXPECT_EQ(p.Span(0, x, x + 25), edge("╭", 23, "╮"));
    EXPECT_EQ(p.Span(1, x, x + 25), framed("", 23));
    EXPECT_EQ(p.Span(2, x, x + 25), framed(headers[static_cast<size_t>(c)], 23));
    EXPECT_EQ(p.Span(3, x, x + 25), framed("", 23));
    EXPECT_EQ(p.Span(4, x, x + 25), framed("    (kosong)", 23));
    for (int r = 5; r < 15; ++r) EXPECT_EQ(p.Span(r, x, x + 25), framed("", 23)) << r;
    EXPECT_EQ(p.Span(15, x, x + 25), edge("╰", 23, "╯"));
    EXPECT_EQ(p.Screen.Fg(0, x), colours[c]);
    EXPECT_EQ(p.Screen.Fg(2, x + 2), colours[c]);
    EXPECT_TRUE(p.Screen.Bold(2, x + 2));
    EXPECT_EQ(p.Screen.Fg(4, x + 5), (Rgb{0x4B, 0x55, 0x63}));
    EXPECT_TRUE(p.Screen.Italic(4, x + 5));
  }
  EXPECT_EQ(p.Screen.Row(16), "");
  EXPECT_EQ(p.Screen.Row(17), kFooter);
  EXPECT_EQ(p.Screen.Fg(17, 2), (Rgb{0x6B, 0x72, 0x80}));
  EXPECT_TRUE(p.Screen.Italic(17, 2));
}

TEST_F(KanbanViewTest, OnlyTheThreeExactStatusesCount) {
  MainModel m = board({task(1, "a", "todo"), task(2, "b", "TODO"), task(3, "c", "Done"),
                       task(4, "d", "blocked"), task(5, "e", ""), task(6, "f", "in progress"),
                       task(7, "g", "done ")});
  Painted p(m.KanbanView(75, 20));
  EXPECT_EQ(p.Screen.Row(2), framed(" 🎯 TODO (1)", 23) + framed(" ⚡ IN PROGRESS (0)", 23) +
                                 framed(" ✅ DONE (0)", 23));
  const std::string text = p.Screen.Text();
  EXPECT_NE(text.find("#1 a"), std::string::npos);
  for (const char* absent : {"#2", "#3", "#4", "#5", "#6", "#7"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST_F(KanbanViewTest, ColumnWidths) {
  struct Case {
    int64_t Panel;
    int Column;
  };
  for (const Case& c :
       {Case{0, 22}, Case{-40, 22}, Case{71, 22}, Case{72, 22}, Case{75, 23}, Case{200, 64}}) {
    SCOPED_TRACE(c.Panel);
    MainModel m = board({task(1, "a", "done")});
    Painted p(m.KanbanView(c.Panel, 20));
    const std::string column = edge("╭", c.Column, "╮");
    EXPECT_EQ(p.Screen.Row(0), column + column + column);
  }
}

TEST_F(KanbanViewTest, CardsWithTitlesAtTheLimit) {
  struct Case {
    std::string Title;
    std::vector<std::string> Lines;  // the card's text lines
  };
  // Width 23: titles up to 15 code points are whole, and the text area is 17.
  const Case cases[] = {
      {"short", {" #7 short", "   pri: LOW"}},
      {"", {" #7", "   pri: LOW"}},
      {"abcdefghijklmno", {" #7", "abcdefghijklmno", "   pri: LOW"}},
      {"abcdefghijklmnop", {" #7", "abcdefghijkl...", "   pri: LOW"}},
      {"ééééééééééééééé", {" #7", "ééééééééééééééé", "   pri: LOW"}},
      {"éééééééééééééééé", {" #7", "éééééééééééé...", "   pri: LOW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    const std::string cards = renderColumnContent({task(7, c.Title, "todo")}, 0, 0, 5, 23);
    ASSERT_EQ(cards.back(), '\n');
    Painted p(cards);
    ASSERT_EQ(p.Rows, static_cast<int>(c.Lines.size()) + 3);  // the line feed's empty row
    EXPECT_EQ(p.Screen.Row(0), edge("┌", 19, "┐"));
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      EXPECT_EQ(p.Screen.Row(1 + static_cast<int>(i)), framed(" " + c.Lines[i], 19)) << i;
    }
    EXPECT_EQ(p.Screen.Row(1 + static_cast<int>(c.Lines.size())), edge("└", 19, "┘"));
    EXPECT_EQ(p.Screen.Fg(0, 0), kCardFrame);
    EXPECT_FALSE(p.Screen.Bold(1, 2));
  }
}

TEST_F(KanbanViewTest, PriorityLabels) {
  struct Case {
    std::string Priority, Shown;
    Rgb Colour;
    bool Bold;
  };
  const Case cases[] = {
      {"high", "HIGH", {0xF8, 0x71, 0x71}, true},
      {"medium", "MEDIUM", kAmber, false},
      {"low", "LOW", kNeutral, false},
      {"HIGH", "HIGH", kNeutral, false},
      {"Medium", "MEDIUM", kNeutral, false},
      {"urgent", "URGENT", kNeutral, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Priority);
    Painted p(renderColumnContent({task(1, "t", "todo", c.Priority)}, 0, 0, 5, 30));
    EXPECT_EQ(p.Screen.Row(2), framed("    pri: " + c.Shown, 26));
    EXPECT_EQ(p.Screen.Fg(2, 10), c.Colour);
    EXPECT_EQ(p.Screen.Bold(2, 10), c.Bold);
    EXPECT_EQ(p.Screen.Fg(2, 5), std::nullopt);  // the label itself has no colour
  }
  Painted p(renderColumnContent({task(1, "t", "todo", "")}, 0, 0, 5, 30));
  EXPECT_EQ(p.Screen.Row(2), framed("    pri:", 26));
}

// Cards at (column, index): todo #1; in progress #2, #3; done #4.
TEST_F(KanbanViewTest, OnlyTheSelectedColumnHighlights) {
  struct Case {
    int64_t Column, Index;
    int64_t Want;  // the highlighted card's ID, 0 for none
  };
  const Case cases[] = {{1, 0, 2}, {0, 0, 1},  {2, 0, 4},  {1, 1, 3},
                        {1, 2, 0}, {-1, 0, 0}, {0, -1, 0}, {3, 0, 0}};
  struct Card {
    int64_t Id;
    int Column, Index;
  };
  const Card cards[] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Column) + "/" + std::to_string(c.Index));
    MainModel m = board({task(1, "a", "todo"), task(2, "b", "in_progress"),
                         task(3, "c", "in_progress"), task(4, "d", "done")});
    m.Board.SelectedColumn = c.Column;
    m.Board.SelectedTaskIndex = c.Index;
    Painted p(m.KanbanView(75, 30));
    for (const Card& card : cards) {
      SCOPED_TRACE(card.Id);
      const int x = 25 * card.Column + 2, y = 4 + 4 * card.Index;
      const std::string id = "#" + std::to_string(card.Id);
      if (card.Id == c.Want) {
        EXPECT_EQ(p.Span(y, x, x + 21), edge("╭", 19, "╮"));
        const std::string start = "│ 🌟 " + id;
        EXPECT_EQ(p.Span(y + 1, x, x + 21).substr(0, start.size()), start);
        EXPECT_EQ(p.Screen.Fg(y, x), kHighlight);
        EXPECT_TRUE(p.Screen.Bold(y + 1, x + 5));
      } else {
        EXPECT_EQ(p.Span(y, x, x + 21), edge("┌", 19, "┐"));
        const std::string start = "│  " + id;
        EXPECT_EQ(p.Span(y + 1, x, x + 21).substr(0, start.size()), start);
        EXPECT_EQ(p.Screen.Fg(y, x), kCardFrame);
        EXPECT_FALSE(p.Screen.Bold(y + 1, x + 3));
      }
    }
    EXPECT_EQ(p.Screen.Text().find("🌟") != std::string::npos, c.Want != 0);
  }
}

TEST_F(KanbanViewTest, AddDialogBetweenColumnsAndFooter) {
  MainModel m = board({});
  m.Board.KanbanAddingTask = true;
  Painted p(m.KanbanView(75, 20));
  ASSERT_EQ(p.Rows, 26);
  EXPECT_EQ(p.Screen.Row(15), repeat(edge("╰", 23, "╯"), 3));
  EXPECT_EQ(p.Screen.Row(16), edge("╭", 71, "╮"));  // panel width − 2 with its border
  EXPECT_EQ(p.Screen.Row(17), framed("", 71));
  EXPECT_EQ(p.Screen.Row(18), framed("  ➕ Tambah Tugas Kanban Baru", 71));
  EXPECT_NE(p.Screen.Row(19).find("Judul task baru..."), std::string::npos);
  EXPECT_EQ(p.Screen.Row(20), framed("", 71));
  EXPECT_EQ(p.Screen.Row(21), framed("  Tekan Enter untuk menyimpan, Esc untuk membatalkan.", 71));
  EXPECT_EQ(p.Screen.Row(22), framed("", 71));
  EXPECT_EQ(p.Screen.Row(23), edge("╰", 71, "╯"));
  EXPECT_EQ(p.Screen.Row(24), "");
  EXPECT_EQ(p.Screen.Row(25), kFooter);
  EXPECT_EQ(p.Screen.Fg(16, 0), kAmber);
  EXPECT_EQ(p.Screen.Fg(18, 3), kAmber);
  EXPECT_TRUE(p.Screen.Bold(18, 3));
  EXPECT_EQ(p.Screen.Fg(21, 3), (Rgb{0x6B, 0x72, 0x80}));

  m.Board.KanbanInputTitle.SetValue("Rilis 1.0");
  Painted typed(m.KanbanView(75, 20));
  EXPECT_NE(typed.Screen.Row(19).find("Rilis 1.0"), std::string::npos);

  m.Board.KanbanAddingTask = false;
  Painted closed(m.KanbanView(75, 20));
  ASSERT_EQ(closed.Rows, 18);
  EXPECT_EQ(closed.Screen.Row(16), "");
  EXPECT_EQ(closed.Screen.Row(17), kFooter);
}

TEST_F(KanbanViewTest, FullColumnGrowsInsteadOfCutting) {
  std::vector<KanbanTask> tasks;
  for (int64_t i = 1; i <= 6; ++i) tasks.push_back(task(i, "t" + std::to_string(i), "todo"));
  MainModel m = board(tasks);
  m.Board.SelectedTaskIndex = -1;
  // Room for 4 rows; the text needs header, empty row, six cards of 4 rows and
  // the empty row after the last line feed, plus the padding.
  Painted p(m.KanbanView(75, 10));
  EXPECT_EQ(p.Rows, 2 + 29 + 2);
  for (int64_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(p.Span(5 + 4 * static_cast<int>(i - 1), 2, 23),
              framed("  #" + std::to_string(i) + " t" + std::to_string(i), 19))
        << i;
  }
  // The shorter columns keep their own height; blank rows fill in below them.
  EXPECT_EQ(p.Span(6, 25, 75), edge("╰", 23, "╯") + edge("╰", 23, "╯"));
  EXPECT_EQ(p.Span(7, 25, 75), "");
  EXPECT_EQ(p.Span(30, 0, 75), edge("╰", 23, "╯"));
}

TEST_F(KanbanViewTest, TinyAndNegativeSizesDraw) {
  MainModel m = board({task(1, "a long title for a tiny card", "todo", "high"),
                       task(2, "b", "in_progress"), task(3, "c", "done")});
  m.Board.KanbanAddingTask = true;
  for (int64_t w : {-50, -1, 0, 1, 10, 71}) {
    for (int64_t h : {-50, -1, 0, 1, 6, 7}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      Painted p(m.KanbanView(w, h));
      EXPECT_EQ(p.Screen.Row(0), repeat(edge("╭", 22, "╮"), 3));
      EXPECT_EQ(p.Screen.Row(p.Rows - 1), kFooter);
    }
  }
  for (int64_t w : {-5, 0, 3, 8, 11, 12}) {
    SCOPED_TRACE(w);
    EXPECT_NE(renderColumnContent(m.Board.KanbanTasks, 0, 0, 0, w).find("#1"), std::string::npos);
    Painted dialog(renderAddDialog(m.Board.KanbanInputTitle, w));
    EXPECT_EQ(dialog.Screen.Row(0).rfind("╭─", 0), 0u);
    EXPECT_EQ(dialog.Screen.Row(dialog.Rows - 1).rfind("╰─", 0), 0u);
  }
}

}  // namespace
}  // namespace ui
