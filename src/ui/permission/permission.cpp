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
  kDenyWithWords,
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
      {Action::kDenyWithWords, {"r", "R"}, "r", "instead"},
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
// The longest instruction a refusal carries.
constexpr int kWordsLimit = 500;

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

// The question's texts as rows for a panel: the parts that stay put, and
// the body that scrolls.
struct Rows {
  std::string Tool;  // inert
  // A file change's path, inert and on one row: kept in view while its diff
  // scrolls.
  std::optional<std::string> Path;
  std::vector<std::string> Body;
  // The first added or removed row of a diff, or -1.
  int FirstChange = -1;
};

// Everything the daemon sent is drawn inert; the arguments that will run are
// shown whole.
Rows questionRows(const ipc::PermissionQuestion& q, int inner) {
  const Style descStyle = Style().Foreground("#6B7280").Italic();
  const Style argName = Style().Foreground("#94A3B8").Bold();
  const Style argValue = Style().Foreground("#E2E8F0");
  const int wrapWidth = std::max(1, inner - 4);
  Rows rows;
  rows.Tool = term::InertText(q.Tool);
  std::vector<std::string>& body = rows.Body;
  auto addWrapped = [&](const std::string& text, const Style& style, const std::string& lead) {
    for (const std::string& line : term::SplitLines(text)) {
      for (const std::string& piece : term::WrapLine(line, wrapWidth)) {
        body.push_back(term::Truncate("  " + lead + style.Render(piece), inner));
      }
    }
  };
  if (!q.Description.empty()) addWrapped(term::InertText(q.Description), descStyle, "");
  // With a diff, the change is shown as one: the texts it was made from
  // would only repeat it, and the path is given once, on one row.
  const bool diff = !q.Diff.empty();
  for (const auto& [name, value] : QuestionArguments(q.Arguments)) {
    if (!diff) {
      body.push_back(term::Truncate("  " + argName.Render(name + ":"), inner));
      addWrapped(value, argValue, "  ");
    } else if (name == "path") {
      std::string oneRow = value;
      std::replace(oneRow.begin(), oneRow.end(), '\n', ' ');
      rows.Path = std::move(oneRow);
    }
  }
  if (diff) {
    DiffRows kinds;
    for (const std::string& line : DiffLines(q.Diff)) {
      const DiffRow row = kinds.Next(line);
      if (row == DiffRow::kHeader) continue;
      if (rows.FirstChange < 0 && (row == DiffRow::kAdded || row == DiffRow::kRemoved)) {
        rows.FirstChange = static_cast<int>(body.size());
      }
      for (const std::string& piece : term::WrapLine(line, wrapWidth + 2)) {
        body.push_back(term::Truncate("  " + StyleDiffRow(row, piece), inner));
      }
    }
    if (q.DiffOmitted > 0) {
      addWrapped("… " + std::to_string(q.DiffOmitted) + " baris diff lagi", descStyle, "");
    }
  }
  return rows;
}

// The answer keys, drawn from the same table they are read from; grey until
// the box is armed, so what cannot answer yet does not look like it can. A
// row too long for `width` breaks between keys.
std::string keyRow(const ipc::PermissionQuestion& q, bool armed, int width, bool tight) {
  const std::string gap = tight ? "  " : "   ";
  const Style label = Style().Foreground("#94A3B8");
  const Style keyBg = Style().Foreground("#FBBF24").Bold().Background("#1A1A2E").Padding(0, 1);
  const Style key = Style().Foreground("#FBBF24").Bold();
  const Style idle = Style().Foreground("#4B5563");
  static const Shown kShown[] = {
      {Action::kOnce, Look::kBoxed},     {Action::kWithNetwork, Look::kBoxed},
      {Action::kThisTool, Look::kBoxed}, {Action::kAllTools, Look::kBoxed},
      {Action::kDeny, Look::kPlain},     {Action::kDenyWithWords, Look::kPlain},
      {Action::kAbort, Look::kPlain},
  };
  std::string rows;
  std::string row;
  for (const Shown& s : kShown) {
    if (s.Does == Action::kWithNetwork && !q.OffersNetwork) continue;
    for (const auto& b : keys()) {
      if (b.Does != s.Does) continue;
      const std::string hint(b.Hint);
      const std::string help = " " + std::string(b.Help);
      std::string shown;
      if (!armed) {
        // Laid out as when armed, so nothing moves when it arms.
        shown =
            (s.Appearance == Look::kBoxed ? idle.Padding(0, 1).Render(hint) : idle.Render(hint)) +
            idle.Render(help);
      } else {
        const Style helpStyle =
            s.Does == Action::kAllTools ? Style().Foreground("#A78BFA").Bold() : label;
        shown = (s.Appearance == Look::kBoxed ? keyBg.Render(hint) : key.Render(hint)) +
                helpStyle.Render(help);
      }
      if (!row.empty() && term::Width(row) + term::Width(gap) + term::Width(shown) > width) {
        rows += row + "\n";
        row.clear();
      }
      row += (row.empty() ? "" : gap) + shown;
    }
  }
  return rows + row;
}

// The box as it fits `maxRows`, and where its body stands.
struct Laid {
  std::string Box;
  int Top = 0;
  int Room = 0;
  int Total = 0;
};

Laid lay(const PermissionModel& m, int panelWidth, int maxRows) {
  const ipc::PermissionQuestion& q = m.Request.Question;
  // A short screen drops the padding and the blank rows.
  const bool tight = maxRows < 16;
  const int sidePadding = tight ? 2 : 3;
  const int inner = std::max(1, panelWidth - 2 - 2 * sidePadding);
  const Rows rows = questionRows(q, inner);
  const int total = static_cast<int>(rows.Body.size());
  const Style note = Style().Foreground("#4B5563");
  const Style toolStyle = Style().Foreground("#F8FAFC").Bold();
  const Style pathName = Style().Foreground("#94A3B8").Bold();
  const Style pathStyle = Style().Foreground("#E2E8F0");

  // Where the body starts: as scrolled, or else so that the first change is
  // in view with a row of what comes before it.
  auto topFor = [&](int room) {
    int top = 0;
    if (m.Scroll) {
      top = *m.Scroll;
    } else if (rows.FirstChange >= room - 1) {
      // A row of what comes before it, where there is room for one.
      top = rows.FirstChange - (room > 2 ? 1 : 0);
    }
    return std::clamp(top, 0, std::max(0, total - room));
  };
  auto render = [&](int room, bool sayWhere = true) {
    const int top = topFor(room);
    const std::string title = "⚠  permission required";
    std::string text = Style().Foreground("#FBBF24").Bold().Render(title);
    if (!m.Armed) {
      text += note.Render(
          term::Shorten("  menunggu jeda ketik", std::max(1, inner - term::Width(title))));
    }
    if (!tight) {
      // On a panel too narrow for any divider it is simply left empty.
      text += "\n" + Style().Foreground("#2D3748").Render(repeat("─", panelWidth - 10)) + "\n";
    }
    // A short screen puts the path beside the tool's name, to leave the
    // change a row more.
    text +=
        "\n" +
        term::Truncate("  " + toolStyle.Render(term::Shorten(rows.Tool, std::max(1, inner - 2))) +
                           (rows.Path && tight ? "  " + pathStyle.Render(*rows.Path) : ""),
                       inner) +
        "\n";
    if (rows.Path && !tight) {
      text +=
          term::Truncate("  " + pathName.Render("path: ") + pathStyle.Render(*rows.Path), inner) +
          "\n";
    }
    for (int i = top; i < std::min(total, top + room); ++i) {
      text += rows.Body[static_cast<size_t>(i)] + "\n";
    }
    if (total > room && sayWhere) {
      const int below = total - top - room;
      const std::string span = "baris " + std::to_string(top + 1) + "–" +
                               std::to_string(top + room) + " dari " + std::to_string(total);
      std::string where = below > 0 ? "↓ " + std::to_string(below) + " baris lagi (PgDn)" : "";
      if (!tight) {
        where = (below > 0 ? where + " · " : "↑↓ PgUp PgDn gulir · ") + span;
      } else if (below == 0) {
        where = "↑ PgUp · " + span;
      }
      text += note.Render(term::Shorten("  " + where, inner)) + "\n";
    }
    if (!tight) text += "\n";
    if (m.Words) {
      text += m.Words->View() + "\n" +
              note.Render(term::Shorten("  Enter: tolak dan kirim pesan · Esc: kembali", inner));
    } else {
      text += keyRow(q, m.Armed, inner, tight);
    }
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
    room = std::max(1, room >= total ? total - excess - 1 : room - excess);
    box = render(room);
  }
  // The smallest screens: the first change goes before the line that says
  // how much is below it.
  if (term::Height(box) > maxRows) box = render(room, false);
  return {std::move(box), topFor(room), room, total};
}

}  // namespace

std::optional<PermissionModel::Clock::duration> PermissionModel::ArmAt(Clock::time_point now,
                                                                       Clock::time_point lastKey) {
  if (Armed) return std::nullopt;
  const Clock::time_point ready = std::max(ShownAt, lastKey) + kArmDelay;
  if (now >= ready) {
    Armed = true;
    return std::nullopt;
  }
  return ready - now;
}

bool PermissionModel::Scrolls(const term::KeyMsg& key) {
  const auto action = Lookup(keys(), key.String());
  switch (action.value_or(Action::kOnce)) {
    case Action::kUp:
    case Action::kDown:
    case Action::kPageUp:
    case Action::kPageDown:
    case Action::kHome:
      return true;
    default:
      return false;
  }
}

std::optional<Choice> PermissionModel::Key(const term::KeyMsg& key, int panelWidth, int maxRows) {
  if (Words) {
    const std::string name = key.String();
    if (name == "enter") return Choice::kDenyWithWords;
    if (name == "esc") {
      Words.reset();
      return std::nullopt;
    }
    (void)Words->Update(term::Msg(key));
    return std::nullopt;
  }
  const auto action = Lookup(keys(), key.String());
  if (!action) return std::nullopt;
  // Scrolling goes on from what is shown.
  auto scrollBy = [&](int rows) {
    const Laid now = lay(*this, panelWidth, maxRows);
    Scroll = std::clamp(now.Top + rows, 0, std::max(0, now.Total - now.Room));
  };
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
    case Action::kDenyWithWords:
      // The refusal waits for the words; Enter sends both.
      Words.emplace();
      Words->SetPrompt("  pesan untuk model: ");
      Words->SetCharLimit(kWordsLimit);
      Words->SetWidth(std::max(1, panelWidth - 30));
      (void)Words->Focus();
      return std::nullopt;
    case Action::kAbort:
      return Choice::kAbort;
    case Action::kUp:
      scrollBy(-1);
      break;
    case Action::kPageUp:
      scrollBy(-kPage);
      break;
    case Action::kDown:
      scrollBy(1);
      break;
    case Action::kPageDown:
      scrollBy(kPage);
      break;
    case Action::kHome:
      Scroll = 0;
      break;
  }
  return std::nullopt;
}

std::string PermissionModel::View(int panelWidth, int maxRows) const {
  return lay(*this, panelWidth, maxRows).Box;
}

}  // namespace ui
