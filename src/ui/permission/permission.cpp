#include "ui/permission/permission.h"

#include <algorithm>
#include <vector>

#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "term/wrap.h"
#include "ui/diff/diff_rows.h"
#include "ui/keymap.h"
#include "ui/question.h"

namespace ui {
namespace {

using term::Style;
using Choice = PermissionModel::Choice;

enum class Action {
  kOnce,
  kWithNetwork,
  kThisTool,
  kAllTools,
  kDeny,
  kAbort,
  kUp,
  kDown,
  kPageUp,
  kPageDown,
  kHome
};

// How each key is shown in the box.
enum class Look { kBoxed, kStrong, kPlain };

struct Shown {
  Action Does;
  Look Appearance;
};

const KeyMap<Action>& keys() {
  static const KeyMap<Action> map = {
      {Action::kOnce, {"y", "Y", "enter"}, "y", "once"},
      {Action::kWithNetwork, {"w", "W"}, "w", "+ network"},
      {Action::kThisTool, {"a", "A"}, "a", "this tool"},
      {Action::kAllTools, {"t", "T"}, "t", "all tools"},
      {Action::kDeny, {"n", "N", "esc"}, "n", "deny"},
      {Action::kAbort, {"q", "Q"}, "q", "abort"},
      {Action::kUp, {"up"}, "", ""},
      {Action::kDown, {"down"}, "", ""},
      {Action::kPageUp, {"pgup"}, "", ""},
      {Action::kPageDown, {"pgdown"}, "", ""},
      {Action::kHome, {"home"}, "", ""},
  };
  return map;
}

constexpr int kPage = 5;

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

}  // namespace

std::optional<Choice> PermissionModel::Key(const term::KeyMsg& key) {
  const auto action = Lookup(keys(), key.String());
  if (!action) return std::nullopt;
  switch (*action) {
    case Action::kOnce:
      return Choice::kOnce;
    case Action::kWithNetwork:
      if (!Request.Question.OffersNetwork) return std::nullopt;
      return Choice::kWithNetwork;
    case Action::kThisTool:
      return Choice::kThisTool;
    case Action::kAllTools:
      return Choice::kAllTools;
    case Action::kDeny:
      return Choice::kDeny;
    case Action::kAbort:
      return Choice::kAbort;
    // A long command scrolls; the view keeps the offset within the text.
    case Action::kUp:
      Scroll = std::max(0, Scroll - 1);
      break;
    case Action::kPageUp:
      Scroll = std::max(0, Scroll - kPage);
      break;
    case Action::kDown:
      Scroll += 1;
      break;
    case Action::kPageDown:
      Scroll += kPage;
      break;
    case Action::kHome:
      Scroll = 0;
      break;
  }
  return std::nullopt;
}

// Everything the daemon sent is drawn inert, the arguments that will run are
// shown whole, scrolled from the first line when they do not fit in
// `maxRows`, so the box never pushes the frame past the screen.
std::string PermissionModel::View(int panelWidth, int maxRows) const {
  const PermissionModel& m = *this;
  const ipc::PermissionQuestion& q = m.Request.Question;
  const Style label = Style().Foreground("#94A3B8");
  const Style keyBg = Style().Foreground("#FBBF24").Bold().Background("#1A1A2E").Padding(0, 1);
  const Style key = Style().Foreground("#FBBF24").Bold();
  const Style descStyle = Style().Foreground("#6B7280").Italic();
  const Style argName = Style().Foreground("#94A3B8").Bold();
  const Style argValue = Style().Foreground("#E2E8F0");
  // A short screen drops the padding and the blank rows.
  const bool tight = maxRows < 16;
  const int sidePadding = tight ? 2 : 3;
  const int inner = std::max(1, panelWidth - 2 - 2 * sidePadding);
  const int wrapWidth = std::max(1, inner - 4);

  std::vector<std::string> body;
  auto addWrapped = [&](const std::string& text, const Style& style, const std::string& lead) {
    for (const std::string& line : term::SplitLines(text)) {
      for (const std::string& piece : term::WrapLine(line, wrapWidth)) {
        body.push_back(term::Truncate("  " + lead + style.Render(piece), inner));
      }
    }
  };
  if (!q.Description.empty()) addWrapped(term::InertText(q.Description), descStyle, "");
  // With a diff, the change is shown as one: the texts it was made from
  // would only repeat it, and the path is given once, on one row, so that a
  // short screen still shows the changed lines.
  const bool diff = !q.Diff.empty();
  for (const auto& [name, value] : QuestionArguments(q.Arguments)) {
    if (!diff) {
      body.push_back(term::Truncate("  " + argName.Render(name + ":"), inner));
      addWrapped(value, argValue, "  ");
    } else if (name == "path") {
      std::string oneRow = value;
      std::replace(oneRow.begin(), oneRow.end(), '\n', ' ');
      body.push_back(
          term::Truncate("  " + argName.Render("path: ") + argValue.Render(oneRow), inner));
    }
  }
  if (diff) {
    DiffRows rows;
    for (const std::string& line : DiffLines(q.Diff)) {
      const DiffRow row = rows.Next(line);
      if (row == DiffRow::kHeader) continue;
      for (const std::string& piece : term::WrapLine(line, wrapWidth + 2)) {
        body.push_back(term::Truncate("  " + StyleDiffRow(row, piece), inner));
      }
    }
    if (q.DiffOmitted > 0) {
      addWrapped("… " + std::to_string(q.DiffOmitted) + " baris diff lagi", descStyle, "");
    }
  }

  // The answer keys, drawn from the same table they are read from.
  static const Shown kShown[] = {
      {Action::kOnce, Look::kBoxed},     {Action::kWithNetwork, Look::kBoxed},
      {Action::kThisTool, Look::kBoxed}, {Action::kAllTools, Look::kBoxed},
      {Action::kDeny, Look::kPlain},     {Action::kAbort, Look::kPlain},
  };
  std::string keyRow;
  for (const Shown& s : kShown) {
    if (s.Does == Action::kWithNetwork && !q.OffersNetwork) continue;
    for (const auto& b : keys()) {
      if (b.Does != s.Does) continue;
      const std::string hint(b.Hint);
      const std::string help = " " + std::string(b.Help);
      const std::string keyText =
          s.Appearance == Look::kBoxed ? keyBg.Render(hint) : key.Render(hint);
      const Style helpStyle =
          s.Does == Action::kAllTools ? Style().Foreground("#A78BFA").Bold() : label;
      keyRow += (keyRow.empty() ? "" : "   ") + keyText + helpStyle.Render(help);
    }
  }

  const int total = static_cast<int>(body.size());
  auto render = [&](int room) {
    const int top = std::clamp(m.Scroll, 0, std::max(0, total - room));
    std::string text = Style().Foreground("#FBBF24").Bold().Render("⚠  permission required");
    if (!tight) {
      // On a panel too narrow for any divider it is simply left empty.
      text += "\n" + Style().Foreground("#2D3748").Render(repeat("─", panelWidth - 10)) + "\n";
    }
    text += "\n  " +
            Style().Foreground("#F8FAFC").Bold().Render(
                term::Shorten(term::InertText(q.Tool), std::max(1, inner - 2))) +
            "\n";
    for (int i = top; i < std::min(total, top + room); ++i) {
      text += body[static_cast<size_t>(i)] + "\n";
    }
    // A short screen has no row to spare for where the scroll is.
    if (total > room && !tight) {
      text +=
          Style().Foreground("#4B5563").Render(term::Shorten(
              "  ↑↓ PgUp PgDn gulir · baris " + std::to_string(top + 1) + "–" +
                  std::to_string(std::min(total, top + room)) + " dari " + std::to_string(total),
              inner)) +
          "\n";
    }
    if (!tight) text += "\n";
    text += keyRow;
    return Style()
        .Border(term::BorderKind::kRounded)
        .BorderForeground("#FBBF24")
        .Padding(tight ? 0 : 1, sidePadding)
        .Width(panelWidth - 2)
        .Render(text);
  };
  // The key row may wrap on a narrow panel: measure, then give the body what
  // is left.
  int room = std::max(1, total);
  std::string box = render(room);
  for (int attempt = 0; attempt < 3 && term::Height(box) > maxRows && room > 1; ++attempt) {
    const int excess = term::Height(box) - maxRows;
    // Cutting the body adds the row that says where the scroll is.
    room = std::max(1, room >= total && !tight ? total - excess - 1 : room - excess);
    box = render(room);
  }
  return box;
}

}  // namespace ui
