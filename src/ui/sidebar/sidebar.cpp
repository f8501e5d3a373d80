/*
 * Draws the session's state in two forms: a framed side panel (View) and a single header row
 * (HeaderView). View builds a key from everything the panel shows and calls draw only when that
 * key differs from the one its cached text was made with. HeaderView is composed anew on each
 * call. Both forms use the same helpers for the context share, the MCP count and the mode's
 * colour, so the two agree on when usage is past the window and which colour warns.
 */
#include "ui/sidebar/sidebar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "term/color.h"
#include "term/style.h"
#include "term/text.h"
#include "ui/codepoints.h"
#include "ui/sidebar/permission_mode.h"
#include "ui/version.h"

namespace ui {
namespace {

using term::Style;

const Style kLabel = Style().Foreground("#374151");
const Style kValue = Style().Foreground("#CBD5E1").Bold();
const Style kDim = Style().Foreground("#4B5563");
const Style kAccent = Style().Foreground("#38BDF8");
const Style kOk = Style().Foreground("#34D399");
const Style kWarn = Style().Foreground("#FBBF24");
const Style kErr = Style().Foreground("#F87171");
const Style kTask = Style().Foreground("#A78BFA").Italic();
const Style kDivider = Style().Foreground("#1E2433");
const Style kRed = Style().Foreground("#EF4444").Bold();
const Style kWhite = Style().Foreground("#FFFFFF").Bold();
const Style kGray = Style().Foreground("#6B7280");

// The bounds are inclusive: 70 is already amber and 90 already red. The result refers to one of
// the styles above, which live as long as the program.
const Style& threshold(double pct) {
  if (pct >= 90) return kErr;
  if (pct >= 70) return kWarn;
  return kOk;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Partly filled cells are rounded down: 45 percent of 30 cells is 13.5, so 13 are filled and 17
// stay dim. The value is clamped while still a double, because converting one outside the range of
// int is undefined; NaN would pass through the clamp, so it is tested first.
std::string bar(double pct, int cells) {
  double product = std::floor(static_cast<double>(cells) * pct / 100);
  const int filled = std::isnan(product)
                         ? 0
                         : static_cast<int>(std::clamp(product, 0.0, static_cast<double>(cells)));
  return threshold(pct).Render(repeat("▪", filled)) + kDivider.Render(repeat("▪", cells - filled));
}

std::string percent(double pct) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f%%", pct);
  return buf;
}

// Usage past the window: the history no longer fits and the model sees only part of it. Told by
// the figures shown beside it when there is a window, else by the share.
bool pastWindow(int64_t used, int64_t window, double pct) {
  // Exactly full still fits: 200000 of 200000 is not past the window. Without a window, 100
  // percent is not past it either, but 100.5 is.
  return window > 0 ? used > window : pct > 100;
}

// Shown in place of a share once usage is past the window.
constexpr std::string_view kOverMark = "lebih";
// Past the window is past every threshold: the colour of a full bar.
const Style& kOver = kErr;

// Drops the leading parts of a slash-separated model name, so "a/b/c" is shown as "c".
std::string afterLastSlash(const std::string& s) {
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

struct Look {
  const char* Icon;
  Style TextStyle;
};

Look todoLook(const std::string& status) {
  if (status == "in_progress") return {"◐", Style().Foreground("#FBBF24").Italic()};
  if (status == "completed") return {"●", Style().Foreground("#4B5563").Strikethrough()};
  return {"○", Style().Foreground("#94A3B8")};
}

Look agentLook(const std::string& status) {
  if (status == "running") return {"🟡", Style().Foreground("#FBBF24")};
  if (status == "completed") return {"✅", Style().Foreground("#34D399")};
  if (status == "killed") return {"❌", Style().Foreground("#F87171")};
  return {"⏳", Style().Foreground("#94A3B8")};
}

// "ready/servers", amber until every server is up: one is still starting,
// or has failed. Cut to `width` cells when it is positive.
std::string mcpCount(int64_t ready, int64_t servers, std::string_view before,
                     std::string_view after, int width) {
  const std::string text = std::string(before) + std::to_string(ready) + "/" +
                           std::to_string(servers) + std::string(after);
  // Cut before it is coloured, so the shortening only has plain text to deal with.
  return (ready >= servers ? kOk : kWarn).Render(width > 0 ? Shorten(text, width) : text);
}

}  // namespace

SidebarModel NewSidebarModel() {
  SidebarModel m;
  m.Version = VersionLabel();
  return m;
}

// Thousands are the only unit: 999 stays "999", 12345 becomes "12.3k" and 1250000 becomes
// "1250.0k".
std::string humanTokens(int64_t n) {
  if (n < 1000) return std::to_string(n);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1fk", static_cast<double>(n) / 1000);
  return buf;
}

// Breaks between characters, not words: "abcdef" at width 4 becomes "abcd" and "ef". Text that
// already fits, or a width of zero or less, returns unchanged. The test for used > 0 keeps a
// character wider than the whole line from being preceded by an empty line.
std::string wrapText(const std::string& s, int maxW) {
  if (maxW <= 0 || term::Width(s) <= maxW) return s;
  std::string out;
  int used = 0;
  for (std::string_view cp : SplitCodePoints(s)) {
    const int w = term::Width(cp);
    // A character that would cross the edge starts the next line.
    if (used > 0 && used + w > maxW) {
      out += '\n';
      used = 0;
    }
    out += cp;
    used += w;
  }
  return out;
}

// Everything draw reads has to be in here, or View goes on returning a stale panel after that
// value changes. The terminal's colour profile is included, so switching it forces a redraw too.
std::string SidebarModel::key() const {
  std::string k;
  auto add = [&k](std::string_view part) {
    // The length prefix keeps neighbouring fields apart: "ab", "c" gives 2:ab1:c, while "a", "bc"
    // gives 1:a2:bc. The bars added between lists mark where one ends, since no length starts with
    // a bar.
    k += std::to_string(part.size());
    k += ':';
    k += part;
  };
  add(ModelName);
  add(ProjectName);
  add(CurrentTask);
  add(Version);
  add(Mode);
  for (const auto& g : Grants) add(g);
  k += '|';
  for (double n :
       {static_cast<double>(ContextUsed), static_cast<double>(ContextWindow), ContextPct,
        static_cast<double>(NeuronsRemaining), static_cast<double>(NeuronsQuota),
        static_cast<double>(McpReady), static_cast<double>(McpServers), static_cast<double>(Width),
        static_cast<double>(Height), static_cast<double>(term::DefaultProfile())}) {
    add(std::to_string(n));
  }
  for (const auto& t : Todos) {
    add(t.Content);
    add(t.Status);
  }
  k += '|';
  for (const auto& a : GhostAgents) {
    add(std::to_string(a.ID));
    add(a.Task);
    add(a.Status);
  }
  return k;
}

// Writes to the cache although it is const, so calls on one object from several threads need a
// lock around them. The key is stored only once draw has returned; if draw throws, the old text
// and its key still match.
std::string SidebarModel::View() const {
  std::string k = key();
  if (k != cachedKey_ || cached_.empty()) {
    cached_ = draw();
    cachedKey_ = std::move(k);
  }
  return cached_;
}

std::string SidebarModel::draw() const {
  // The block is exactly Width by Height: the border and padding take 2 + 4
  // columns and 2 + 2 rows.
  const int w = std::max(Bounded(Width) - 2, 6);
  const int inner = w - 4;
  const std::string divider = kDivider.Render(repeat("─", inner));
  auto label = [](const char* text) { return kLabel.Render(text) + "\n"; };

  std::string s;
  s += kRed.Render("QUOV") + kWhite.Render("ARINE") + "  " + kGray.Render(Version) + "\n";
  s += divider + "\n\n";

  s += label("project");
  s += kValue.Render(Shorten(ProjectName, inner)) + "\n\n";

  s += label("model");
  s += kAccent.Render(Shorten(afterLastSlash(ModelName), inner)) + "\n\n";

  s += label("context");
  const bool over = pastWindow(ContextUsed, ContextWindow, ContextPct);
  const std::string figures = humanTokens(ContextUsed) + "/" + humanTokens(ContextWindow);
  // Tested before the overflow case, so a session with no usage shows a dash whatever ContextPct
  // says.
  if (ContextUsed <= 0) {
    s += kDim.Render("—") + "\n";
  } else if (over) {
    // No share above 100: the figures say by how much, the mark says it does not fit.
    s += kOver.Render(figures) + "  " + kOver.Render(std::string(kOverMark)) + "\n";
  } else {
    s += kDim.Render(figures) + "  " +
         threshold(ContextPct).Render(percent(std::min(ContextPct, 100.0))) + "\n";
  }
  // The bar's share is computed from the two figures, not taken from ContextPct, so it needs a
  // window above zero to divide by. 50000 of 200000 is 25 percent, which fills 8 of 34 cells.
  if (inner > 10 && ContextWindow > 0 && ContextUsed > 0) {
    // Full, never more, once usage is past the window.
    const double raw =
        over ? 100 : static_cast<double>(ContextUsed) / static_cast<double>(ContextWindow) * 100;
    s += bar(raw, inner) + "\n";
  }
  s += "\n";

  s += label("neurons");
  if (NeuronsQuota <= 0) {
    s += kDim.Render("—") + "\n\n";
  } else {
    // A quota of 10000 with 2500 remaining means 7500 used, shown as 75% in amber. Unlike the
    // context share, this percentage is not capped at 100; only the bar is.
    int64_t used = NeuronsQuota - NeuronsRemaining;
    double pct = static_cast<double>(used) / static_cast<double>(NeuronsQuota) * 100;
    s += kDim.Render("pakai: " + humanTokens(used) + " | sisa: " + humanTokens(NeuronsRemaining) +
                     " (limit " + humanTokens(NeuronsQuota) + ")") +
         "\n";
    if (inner > 3) s += bar(pct, inner) + "  " + threshold(pct).Render(percent(pct)) + "\n";
    s += "\n";
  }

  if (McpServers > 0) {
    s += label("mcp");
    s += mcpCount(McpReady, McpServers, "", " siap", inner) + "\n\n";
  }

  s += divider + "\n\n";

  s += label("active task");
  if (!CurrentTask.empty()) {
    // The task is wrapped in full, where the other texts are shortened to one row.
    s += kTask.Render(wrapText(CurrentTask, inner)) + "\n";
  } else {
    s += kDim.Render("idle") + "\n";
  }
  s += "\n";

  // What the agent may do without asking: the mode, then each grant.
  s += label("izin");
  // The 5 cells taken off are those of "mode "; the 2 taken off each grant below are its check
  // mark and blank.
  s += kDim.Render("mode ") +
       Style().Foreground(PermissionModeColor(Mode)).Render(Shorten(Mode, std::max(1, inner - 5))) +
       "\n";
  for (const auto& g : Grants) s += kOk.Render("✓ " + Shorten(g, std::max(1, inner - 2))) + "\n";
  s += "\n";

  if (!Todos.empty()) {
    s += label("todo list");
    for (const auto& t : Todos) {
      Look look = todoLook(t.Status);
      s += std::string("  ") + look.Icon + " " + look.TextStyle.Render(Shorten(t.Content, w - 6)) +
           "\n";
    }
    s += "\n";
  }

  if (!GhostAgents.empty()) {
    s += label("ghost agents");
    for (const auto& a : GhostAgents) {
      Look look = agentLook(a.Status);
      s += std::string("  ") + look.Icon + " #" + std::to_string(a.ID) + " " +
           look.TextStyle.Render(Shorten(a.Task, w - 9)) + "\n";
    }
    s += "\n";
  }

  // What does not fit the height is cut at the bottom, where the least
  // lasting things (todos, agents) are, rather than pushing the frame past
  // the screen.
  const int rows = std::max(1, Bounded(Height) - 4);
  // Rendered at its final width before it is measured, so lines that wrap there count towards the
  // height.
  std::string body = Style().Padding(0, 2).Width(w).Render(s);
  // One row is given up for the ellipsis: with 26 rows available, a body of 40 keeps its first 25.
  if (term::Height(body) > rows) body = term::HeadLines(body, rows - 1) + "\n" + kDim.Render("  …");
  // The width and height set here leave out the border, hence 2 less than the panel's own in each
  // direction.
  return Style()
      .Border(term::BorderKind::kRounded)
      .BorderForeground("#1E1E2A")
      .Padding(1, 0)
      .Width(w)
      .Height(Bounded(Height) - 2)
      .Render(body);
}

// The hint on the right has priority: the left part gets what remains and is cut at its end, so
// its pieces run from the most to the least important, with the task last.
std::string SidebarModel::HeaderView(int width, std::string_view hint) const {
  const bool over = ContextUsed > 0 && pastWindow(ContextUsed, ContextWindow, ContextPct);
  std::string ctx = ContextUsed <= 0 ? "ctx —"
                    : over           ? "ctx " + std::string(kOverMark)
                                     : "ctx " + percent(std::min(ContextPct, 100.0));
  const std::string sep = kDim.Render(" · ");
  std::string right = kDim.Render(std::string(hint));
  // The 1 is the blank put between the two parts: at width 80 a hint of 20 cells leaves 59.
  const int room = std::max(0, width - term::Width(right) - 1);
  std::string left = " " + kRed.Render("QUOV") + kWhite.Render("ARINE") + sep +
                     kValue.Render(ProjectName) + sep + kAccent.Render(afterLastSlash(ModelName)) +
                     sep + (over ? kOver : threshold(ContextPct)).Render(ctx);
  if (McpServers > 0) left += sep + mcpCount(McpReady, McpServers, "mcp ", "", 0);
  left += sep + Style().Foreground(PermissionModeColor(Mode)).Render("mode " + Mode);
  if (!Grants.empty()) {
    std::string granted;
    for (const auto& g : Grants) granted += (granted.empty() ? "" : ", ") + g;
    // Names that would be cut are counted instead: a grant is never half shown.
    const std::string named = sep + kOk.Render("✓ " + granted);
    // Only what stands before the grants is counted here. The task is added afterwards and takes
    // whatever room is left.
    left += term::Width(left) + term::Width(named) <= room
                ? named
                : sep + kOk.Render("✓ " + std::to_string(Grants.size()) + " izin");
  }
  if (!CurrentTask.empty()) left += sep + kTask.Render(CurrentTask);
  left = term::Truncate(left, room);
  // Padding the left part to its full room pushes the hint to the right edge.
  return term::Fit(term::PadRight(left, room) + " " + right, width, 1);
}

}  // namespace ui
