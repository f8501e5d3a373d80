#include "ui/permission/permission.h"

#include <algorithm>
#include <vector>

#include "term/safe_text.h"
#include "term/style.h"
#include "term/text.h"
#include "term/wrap.h"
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
// shown whole, scrolled from the first line when they do not fit, so the box
// never pushes its own start off the screen.
std::string PermissionModel::View(int panelWidth, int H) const {
  const PermissionModel& m = *this;
  const ipc::PermissionQuestion& q = m.Request.Question;
  const Style label = Style().Foreground("#94A3B8");
  const Style keyBg = Style().Foreground("#FBBF24").Bold().Background("#1A1A2E").Padding(0, 1);
  const Style key = Style().Foreground("#FBBF24").Bold();
  const Style descStyle = Style().Foreground("#6B7280").Italic();
  const Style argName = Style().Foreground("#94A3B8").Bold();
  const Style argValue = Style().Foreground("#E2E8F0");
  const int wrapWidth = std::max(8, panelWidth - 8);

  std::vector<std::string> body;
  auto addWrapped = [&](const std::string& text, const Style& style, const std::string& lead) {
    for (const std::string& line : term::SplitLines(text)) {
      for (const std::string& piece : term::WrapLine(line, wrapWidth)) {
        body.push_back("  " + lead + style.Render(piece));
      }
    }
  };
  if (!q.Description.empty()) addWrapped(term::InertText(q.Description), descStyle, "");
  for (const auto& [name, value] : QuestionArguments(q.Arguments)) {
    body.push_back("  " + argName.Render(name + ":"));
    addWrapped(value, argValue, "  ");
  }

  // Border, padding and the fixed rows (title, divider, blank, name, blank,
  // keys, scroll hint) around the body; the input line stays below the box.
  const int room = std::max(1, H - 4 - 4 - 7 - 1);
  const int total = static_cast<int>(body.size());
  const int top = std::clamp(m.Scroll, 0, std::max(0, total - room));

  std::string text = Style().Foreground("#FBBF24").Bold().Render("⚠  permission required");
  // On a panel too narrow for any divider it is simply left empty.
  text += "\n" + Style().Foreground("#2D3748").Render(repeat("─", panelWidth - 10));
  text += "\n\n  " + Style().Foreground("#F8FAFC").Bold().Render(term::InertText(q.Tool)) + "\n";
  for (int i = top; i < std::min(total, top + room); ++i) {
    text += body[static_cast<size_t>(i)] + "\n";
  }
  if (total > room) {
    text += Style().Foreground("#4B5563").Render(
                "  ↑↓ PgUp PgDn gulir · baris " + std::to_string(top + 1) + "–" +
                std::to_string(std::min(total, top + room)) + " dari " + std::to_string(total)) +
            "\n";
  }
  text += "\n";
  // The answer keys, drawn from the same table they are read from.
  static const Shown kShown[] = {
      {Action::kOnce, Look::kBoxed},     {Action::kWithNetwork, Look::kBoxed},
      {Action::kThisTool, Look::kBoxed}, {Action::kAllTools, Look::kBoxed},
      {Action::kDeny, Look::kPlain},     {Action::kAbort, Look::kPlain},
  };
  std::vector<std::string> parts;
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
      parts.push_back(keyText + helpStyle.Render(help));
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "   ") + parts[i];
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground("#FBBF24")
      .Padding(1, 3)
      .Width(panelWidth)
      .Render(text);
}

}  // namespace ui
