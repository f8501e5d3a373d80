/*
 * Checks how the kanban board is drawn, cell by cell: the view string is painted onto a virtual
 * terminal and then read back as text, colours and bold or italic marks. Most tests fill the board
 * state of a model directly and call its view with a panel size, while a few call the column and
 * dialog renderers alone. The expected positions follow from one layout: three bordered columns
 * side by side, an optional dialog and failure note, a blank row and the key hints. When rows run
 * short, the tests pin what gives way and what must stay visible, above all the selected card and
 * the dialog's input line.
 */
#include "ui/kanban/kanban_view.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Colours that several tests compare exactly; the ones used once are written where they are
// checked.
constexpr Rgb kAmber{0xFB, 0xBF, 0x24};
constexpr Rgb kNeutral{0x94, 0xA3, 0xB8};
constexpr Rgb kCardFrame{0x1E, 0x24, 0x33};
constexpr Rgb kHighlight{0xA7, 0x8B, 0xFA};

using ui_test::edge;
using ui_test::framed;
using ui_test::Painted;
using ui_test::repeat;

// The key hints, wrapped at 75 columns.
const std::string kFooter1 =
    "  ↑↓/←→: Pilih Kartu  ·  Space: Pindahkan  ·  a: Tambah  ·  d: Hapus  ·";
const std::string kFooter2 = "Tab/Ctrl+K: Kembali ke Chat";

// Sets the cards straight into the board state, so no refresh or daemon is involved. The selection
// stays where a new model has it unless a test moves it.
MainModel board(std::vector<KanbanTask> tasks) {
  MainModel m = NewMainModel(nullptr, nullptr, "/p", "", qv::Map::object());
  m.Board.KanbanTasks = std::move(tasks);
  return m;
}

// The default priority is drawn in the neutral colour without bold, so tests about other things
// need not name one.
KanbanTask task(int64_t id, std::string title, std::string status, std::string priority = "low") {
  return KanbanTask{id, std::move(title), "", std::move(status), std::move(priority), "", ""};
}

class KanbanViewTest : public ::testing::Test {
 protected:
  // The colour checks compare exact RGB values, which needs the true-colour profile whatever
  // terminal the tests are started from.
  void SetUp() override { term::SetDefaultProfile(term::Profile::kTrueColor); }
};

// Panel 75x20: columns 23 wide (25 with the border) and 17 rows tall with it,
// above a blank row and the hints on two rows.
TEST_F(KanbanViewTest, EmptyBoard) {
  MainModel m = board({});
  Painted p(m.KanbanView(75, 20));
  ASSERT_EQ(p.Rows, 20);
  const std::vector<std::string> headers = {" 🎯 TODO (0)", " ⚡ IN PROGRESS (0)", " ✅ DONE (0)"};
  const Rgb colours[] = {{0x38, 0xBD, 0xF8}, kAmber, {0x34, 0xD3, 0x99}};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // With its border a column takes 25 cells, so the three begin at cells 0, 25 and 50.
    const int x = 25 * c;
    EXPECT_EQ(p.Span(0, x, x + 25), edge("╭", 23, "╮"));
    EXPECT_EQ(p.Span(1, x, x + 25), framed("", 23));
    EXPECT_EQ(p.Span(2, x, x + 25), framed(headers[static_cast<size_t>(c)], 23));
    EXPECT_EQ(p.Span(3, x, x + 25), framed("", 23));
    EXPECT_EQ(p.Span(4, x, x + 25), framed("    (kosong)", 23));
    // Rows 5 to 15 are empty and row 16 is the bottom border, which makes 17 rows. The blank row
    // 17 and the hints on 18 and 19 fill the panel's 20.
    for (int r = 5; r < 16; ++r) EXPECT_EQ(p.Span(r, x, x + 25), framed("", 23)) << r;
    EXPECT_EQ(p.Span(16, x, x + 25), edge("╰", 23, "╯"));
    // The border and the header share the column's colour, while the placeholder for an empty
    // column is grey and italic.
    EXPECT_EQ(p.Screen.Fg(0, x), colours[c]);
    EXPECT_EQ(p.Screen.Fg(2, x + 2), colours[c]);
    EXPECT_TRUE(p.Screen.Bold(2, x + 2));
    EXPECT_EQ(p.Screen.Fg(4, x + 5), (Rgb{0x4B, 0x55, 0x63}));
    EXPECT_TRUE(p.Screen.Italic(4, x + 5));
  }
  EXPECT_EQ(p.Screen.Row(17), "");
  EXPECT_EQ(p.Screen.Row(18), kFooter1);
  EXPECT_EQ(p.Screen.Row(19), kFooter2);
  EXPECT_EQ(p.Screen.Fg(18, 2), (Rgb{0x6B, 0x72, 0x80}));
  EXPECT_TRUE(p.Screen.Italic(19, 0));
  EXPECT_EQ(term::Width(m.KanbanView(75, 20)), 75);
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

// Each column a third of the panel with its border; the last takes the rest.
TEST_F(KanbanViewTest, ColumnWidths) {
  struct Case {
    int Panel;
    int Column, Last;  // inside the border
  };
  // Traced for 77: a third is 25, so the first two columns are 23 inside their borders. The last
  // gets 77 - 50 = 27, which is 25 inside. At 75 the division is even and the three are equal.
  for (const Case& c : {Case{50, 14, 16}, Case{71, 21, 23}, Case{75, 23, 23}, Case{76, 23, 24},
                        Case{77, 23, 25}, Case{200, 64, 66}}) {
    SCOPED_TRACE(c.Panel);
    MainModel m = board({task(1, "a", "done")});
    const std::string view = m.KanbanView(c.Panel, 20);
    EXPECT_EQ(term::Width(view), c.Panel);
    Painted p(view);
    const std::string column = edge("╭", c.Column, "╮");
    EXPECT_EQ(p.Screen.Row(0), column + column + edge("╭", c.Last, "╮"));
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
  // Traced for the cases: " #7 short" fits in 17 cells and stays on one line. Fifteen letters
  // after " #7 " would need 19, so the title moves to a line of its own. Sixteen are cut to twelve
  // and three dots. The accented titles show that code points are counted, not bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    const std::string cards = renderColumnContent({task(7, c.Title, "todo")}, 0, 0, 5, 23);
    ASSERT_EQ(cards.back(), '\n');
    Painted p(cards);
    // A card with two text lines paints five rows: the lines, two borders and the empty row at the
    // end.
    ASSERT_EQ(p.Rows, static_cast<int>(c.Lines.size()) + 3);  // the line feed's empty row
    // The card is 21 cells with its border, which leaves one free cell on either side within the
    // column's 23.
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
  // The label is shown in capitals whatever was stored, but the colour and the bold go by the
  // exact lower-case word. So "HIGH" looks like "high" in text and stays neutral.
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
    // Cell 0 is the border and four spaces follow, so "pri:" starts at cell 5 and the value at
    // cell 10.
    EXPECT_EQ(p.Screen.Fg(2, 10), c.Colour);
    EXPECT_EQ(p.Screen.Bold(2, 10), c.Bold);
    EXPECT_EQ(p.Screen.Fg(2, 5), std::nullopt);  // the label itself has no colour
  }
  // Without a priority the label stays, with nothing after it.
  Painted p(renderColumnContent({task(1, "t", "todo", "")}, 0, 0, 5, 30));
  EXPECT_EQ(p.Screen.Row(2), framed("    pri:", 26));
}

// Cards at (column, index): todo #1; in progress #2, #3; done #4.
TEST_F(KanbanViewTest, OnlyTheSelectedColumnHighlights) {
  struct Case {
    int64_t Column, Index;
    int64_t Want;  // the highlighted card's ID, 0 for none
  };
  // The last four select nothing that exists: an index past the second card of its column, a
  // column or an index below zero, and a fourth column. None of them may highlight a card or fail
  // to draw.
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
      // Cards start two cells into their column, past the border and a space, and on row 4, below
      // the border, a blank row, the header and another blank row. Two borders and two text lines
      // make a card 4 rows, so #3 at index 1 starts on row 8.
      const int x = 25 * card.Column + 2, y = 4 + 4 * card.Index;
      const std::string id = "#" + std::to_string(card.Id);
      if (card.Id == c.Want) {
        EXPECT_EQ(p.Span(y, x, x + 21), edge("╭", 19, "╮"));
        const std::string start = "│ 🌟 " + id;
        EXPECT_EQ(p.Span(y + 1, x, x + 21).substr(0, start.size()), start);
        EXPECT_EQ(p.Screen.Fg(y, x), kHighlight);
        // The star is two cells wide, so the highlighted card's "#" is at x + 5. In a plain card
        // it is at x + 3.
        EXPECT_TRUE(p.Screen.Bold(y + 1, x + 5));
      } else {
        EXPECT_EQ(p.Span(y, x, x + 21), edge("┌", 19, "┐"));
        const std::string start = "│  " + id;
        EXPECT_EQ(p.Span(y + 1, x, x + 21).substr(0, start.size()), start);
        EXPECT_EQ(p.Screen.Fg(y, x), kCardFrame);
        EXPECT_FALSE(p.Screen.Bold(y + 1, x + 3));
      }
    }
    // Looks over the whole screen, so a star drawn anywhere besides the checked cards is caught as
    // well.
    EXPECT_EQ(p.Screen.Text().find("🌟") != std::string::npos, c.Want != 0);
  }
}

// Panel 75x24: the dialog's 8 rows and the hints' 3 leave the columns 13.
TEST_F(KanbanViewTest, AddDialogBetweenColumnsAndFooter) {
  MainModel m = board({});
  m.Board.KanbanAddingTask = true;
  Painted p(m.KanbanView(75, 24));
  ASSERT_EQ(p.Rows, 24);
  // 24 - 8 - 3 = 13 rows for the columns puts their bottom border on row 12. The dialog takes rows
  // 13 to 20.
  EXPECT_EQ(p.Screen.Row(12), repeat(edge("╰", 23, "╯"), 3));
  EXPECT_EQ(p.Screen.Row(13), edge("╭", 71, "╮"));  // panel width − 2 with its border
  EXPECT_EQ(p.Screen.Row(14), framed("", 71));
  EXPECT_EQ(p.Screen.Row(15), framed("  ➕ Tambah Tugas Kanban Baru", 71));
  EXPECT_NE(p.Screen.Row(16).find("Judul task baru..."), std::string::npos);
  EXPECT_EQ(p.Screen.Row(17), framed("", 71));
  EXPECT_EQ(p.Screen.Row(18), framed("  Tekan Enter untuk menyimpan, Esc untuk membatalkan.", 71));
  EXPECT_EQ(p.Screen.Row(19), framed("", 71));
  EXPECT_EQ(p.Screen.Row(20), edge("╰", 71, "╯"));
  EXPECT_EQ(p.Screen.Row(21), "");
  EXPECT_EQ(p.Screen.Row(22), kFooter1);
  EXPECT_EQ(p.Screen.Row(23), kFooter2);
  EXPECT_EQ(p.Screen.Fg(13, 0), kAmber);
  EXPECT_EQ(p.Screen.Fg(15, 3), kAmber);
  EXPECT_TRUE(p.Screen.Bold(15, 3));
  EXPECT_EQ(p.Screen.Fg(18, 3), (Rgb{0x6B, 0x72, 0x80}));

  m.Board.KanbanInputTitle.SetValue("Rilis 1.0");
  Painted typed(m.KanbanView(75, 24));
  EXPECT_NE(typed.Screen.Row(16).find("Rilis 1.0"), std::string::npos);

  // Closed, the columns take its rows back.
  m.Board.KanbanAddingTask = false;
  Painted closed(m.KanbanView(75, 24));
  ASSERT_EQ(closed.Rows, 24);
  // The columns now end on row 20 instead of 12, and the blank row and the hints have not moved.
  EXPECT_EQ(closed.Screen.Row(20), repeat(edge("╰", 23, "╯"), 3));
  EXPECT_EQ(closed.Screen.Row(21), "");
  EXPECT_EQ(closed.Screen.Row(22), kFooter1);
  EXPECT_EQ(closed.Screen.Row(23), kFooter2);
}

// Where the whole dialog and the hints leave the columns too few rows, the
// dialog keeps its input line and the hints give way.
TEST_F(KanbanViewTest, CrampedDialogKeepsItsInput) {
  MainModel m = board({task(1, "a", "todo")});
  m.Board.KanbanAddingTask = true;
  m.Board.KanbanInputTitle.SetValue("Rilis 1.0");
  Painted p(m.KanbanView(75, 13));
  ASSERT_EQ(p.Rows, 13);
  // The columns keep 10 rows, and the 3 left go to the dialog's two borders and its input line.
  EXPECT_EQ(p.Screen.Row(9), repeat(edge("╰", 23, "╯"), 3));
  EXPECT_EQ(p.Screen.Row(10), edge("╭", 71, "╮"));
  EXPECT_NE(p.Screen.Row(11).find("Rilis 1.0"), std::string::npos);
  EXPECT_EQ(p.Screen.Row(12), edge("╰", 71, "╯"));
  // The dialog's heading is gone too, while the selected card can still be read.
  EXPECT_EQ(p.RowOf("Tambah"), -1);
  EXPECT_NE(p.RowOf("🌟 #1 a"), -1);
}

// Panel 75 wide: six cards of 4 rows in the first column. The column's text
// area is the panel height less 3 hint rows and 4 of frame; the header, its
// empty row and the empty row after the last card leave the rest for cards.
TEST_F(KanbanViewTest, FullColumnShowsAWindowAroundTheSelectedCard) {
  struct Case {
    const char* Name;
    int Height;
    int64_t Column, Index;
    std::vector<int64_t> Shown;
    int Hidden;  // counted below the cards, 0 for no count
  };
  // Cards get the height less 10 rows. At 34 that is 24, exactly six cards of 4. At 33 it is 23:
  // five cards, with room left for the count. At 30 it is 20, where five cards would leave no row
  // for the count, so four are shown. At 13 only 3 rows remain, fewer than a card needs, and the
  // selected card is cut.
  const Case cases[] = {
      {"all fit", 40, 0, 5, {1, 2, 3, 4, 5, 6}, 0},
      {"exactly fit", 34, 0, 5, {1, 2, 3, 4, 5, 6}, 0},
      {"one row short", 33, 0, 5, {2, 3, 4, 5, 6}, 1},
      {"selected near the end", 30, 0, 4, {3, 4, 5, 6}, 2},
      {"selected first", 30, 0, 0, {1, 2, 3, 4}, 2},
      {"selected in the middle", 22, 0, 2, {3, 4}, 4},
      {"no selection here", 30, 1, 5, {1, 2, 3, 4}, 2},
      {"room for a single card", 18, 0, 3, {4}, 5},
      {"room for its top rows", 13, 0, 5, {6}, 5},
  };
  std::vector<KanbanTask> tasks;
  for (int64_t i = 1; i <= 6; ++i) tasks.push_back(task(i, "t" + std::to_string(i), "todo"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MainModel m = board(tasks);
    m.Board.SelectedColumn = c.Column;
    m.Board.SelectedTaskIndex = c.Index;
    const std::string view = m.KanbanView(75, c.Height);
    EXPECT_EQ(term::Height(view), c.Height);
    EXPECT_EQ(term::Width(view), 75);
    Painted p(view);
    std::string column;
    // Only the first column's 25 cells are joined, so text from the neighbours cannot satisfy the
    // searches below.
    for (int r = 0; r < p.Rows; ++r) column += p.Span(r, 0, 25) + "\n";
    for (int64_t id = 1; id <= 6; ++id) {
      const bool shown = std::find(c.Shown.begin(), c.Shown.end(), id) != c.Shown.end();
      const bool selected = c.Column == 0 && id == c.Index + 1;
      // The star comes right before the number only on the selected card; the others have two
      // spaces there.
      const std::string text = (selected ? "🌟 #" : "  #") + std::to_string(id) + " t";
      EXPECT_EQ(column.find(text) != std::string::npos, shown) << id;
    }
    const std::string more = "│   +" + std::to_string(c.Hidden) + " lagi ";
    EXPECT_EQ(column.find(more) != std::string::npos, c.Hidden > 0) << column;
    EXPECT_EQ(column.find("lagi") != std::string::npos, c.Hidden > 0);
    // The other columns are as tall, whatever they hold.
    EXPECT_EQ(p.Span(c.Height - 4, 0, 75), repeat(edge("╰", 23, "╯"), 3));
  }
}

TEST_F(KanbanViewTest, TinyAndNegativeSizesDraw) {
  MainModel m = board({task(1, "a long title for a tiny card", "todo", "high"),
                       task(2, "b", "in_progress"), task(3, "c", "done")});
  m.Board.KanbanAddingTask = true;
  // Too small to fit: the columns and the dialog's input are still drawn.
  for (int64_t w : {-50, -1, 0, 1, 10, 71}) {
    for (int64_t h : {-50, -1, 0, 1, 6, 7}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      Painted p(m.KanbanView(w, h));
      EXPECT_EQ(p.Screen.Row(0).rfind("╭", 0), 0u);
      EXPECT_EQ(p.Screen.Row(p.Rows - 1).rfind("╰", 0), 0u);
      EXPECT_NE(p.RowOf("✏"), -1);
    }
  }
  // The renderers are also called on their own, because their width can fall to zero or below
  // without the view's own arithmetic in between. The card's number and at least one dash of the
  // dialog's border must remain.
  for (int64_t w : {-5, 0, 3, 8, 11, 12}) {
    SCOPED_TRACE(w);
    EXPECT_NE(renderColumnContent(m.Board.KanbanTasks, 0, 0, 0, w).find("#1"), std::string::npos);
    Painted dialog(renderAddDialog(m.Board.KanbanInputTitle, w));
    EXPECT_EQ(dialog.Screen.Row(0).rfind("╭─", 0), 0u);
    EXPECT_EQ(dialog.Screen.Row(dialog.Rows - 1).rfind("╰─", 0), 0u);
  }
}

// Whatever the panel holds, the board is exactly its size and the selected
// card is among those shown.
TEST_F(KanbanViewTest, FitsThePanelAndShowsTheSelectedCard) {
  struct Size {
    int Width, Height;
  };
  struct Extra {
    const char* Name;
    bool Dialog;
    std::string Note;
  };
  // The first failure note ends in 120 letters without a space, so it cannot be broken between
  // words and still must not widen the board.
  const Extra extras[] = {
      {"cards only", false, ""},
      {"dialog", true, ""},
      {"failure", false, "Gagal memuat papan: " + std::string(120, 'e')},
      {"dialog and failure", true, "Gagal menyimpan kartu."},
  };
  // Thirty cards in the middle column are more than any of these panels can hold, so the window
  // and its count are needed in every case.
  std::vector<KanbanTask> tasks;
  for (int64_t i = 1; i <= 30; ++i) {
    tasks.push_back(task(i, "kartu nomor " + std::to_string(i), "in_progress", "high"));
  }
  tasks.push_back(task(31, "a", "todo"));
  tasks.push_back(task(32, "b", "done"));
  for (const Size size : {Size{50, 13}, Size{80, 23}, Size{120, 40}, Size{170, 60}, Size{10, 3}}) {
    for (const Extra& extra : extras) {
      // These are indexes from zero: near the end, the last card and the first, seen on screen as
      // #28, #30 and #1.
      for (const int64_t selected : {27, 29, 0}) {
        SCOPED_TRACE(std::to_string(size.Width) + "x" + std::to_string(size.Height) + " " +
                     extra.Name + " #" + std::to_string(selected + 1));
        MainModel m = board(tasks);
        m.Board.SelectedColumn = 1;
        m.Board.SelectedTaskIndex = selected;
        m.Board.KanbanAddingTask = extra.Dialog;
        m.Board.Note = extra.Note;
        const std::string view = m.KanbanView(size.Width, size.Height);
        Painted p(view);
        ASSERT_EQ(p.Screen.Row(0).rfind("╭", 0), 0u);
        if (size.Width < 50) continue;  // drawn, but too small to fit
        EXPECT_EQ(term::Width(view), size.Width);
        EXPECT_EQ(term::Height(view), size.Height);
        EXPECT_NE(p.RowOf("🌟 #" + std::to_string(selected + 1) + " "), -1);
        EXPECT_EQ(p.RowOf("✏") != -1, extra.Dialog);
        // The cards shown and those counted make up the column.
        const int third = size.Width / 3;
        int shown = 0, hidden = 0;
        for (int r = 0; r < p.Rows; ++r) {
          // The middle column starts one third in and has the same width, so this slice leaves out
          // the single cards on either side.
          const std::string row = p.Span(r, third, 2 * third);
          // A shown card has " #" on exactly one row, its number's; neither the header nor these
          // titles contain the sign. The comparison adds 1 or 0.
          shown += row.find(" #") != std::string::npos;
          const size_t plus = row.find("│   +");
          if (plus != std::string::npos && row.find(" lagi") != std::string::npos) {
            // The number starts right after the plus sign, and the conversion stops at the space
            // before "lagi".
            hidden = std::stoi(row.substr(plus + std::string("│   +").size()));
          }
        }
        EXPECT_EQ(shown + hidden, 30);
      }
    }
  }
}

}  // namespace
}  // namespace ui
