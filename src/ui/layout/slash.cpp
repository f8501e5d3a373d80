/*
 * Keeps the slash commands in one table and derives from it both the pop-up's list and the lookup
 * of a submitted line. Each row pairs a command's typing and picking rules with the MainModel
 * method that runs it. The lookup only returns the row and the trimmed arguments; calling Run is
 * left to the caller. The order of the rows sets both the order of the list and which row is tried
 * first.
 */
#include "ui/layout/slash.h"

#include "ui/codepoints.h"
#include "ui/layout/model.h"

namespace ui {

const std::vector<SlashCommand>& SlashCommands() {
  using M = SlashCommand::Match;
  using P = SlashCommand::OnPick;
  // Built on the first call, so the initializer of slashCommands below can use it during static
  // start-up. Rows are positional and must follow the field order of SlashCommand; a row that
  // stops after Run leaves StartsTurn false.
  static const std::vector<SlashCommand> table = {
      {"/model",
       "Ganti model AI yang digunakan",
       {},
       M::kPrefix,
       P::kRun,
       true,
       &MainModel::slashModel},
      {"/ghost", "Kelola background agent", {}, M::kWord, P::kFill, true, &MainModel::slashGhost},
      {"/board",
       "Buka/tutup papan Kanban proyek (Shortcut: Ctrl+K)",
       {},
       M::kExact,
       P::kFill,
       true,
       &MainModel::slashBoard},
      {"/kanban",
       "Buka/tutup papan Kanban proyek (Shortcut: Ctrl+K)",
       {},
       M::kExact,
       P::kFill,
       true,
       &MainModel::slashBoard},
      {"/debate",
       "Lihat visualisasi diskusi multi-agent (Shortcut: Ctrl+D)",
       {},
       M::kExact,
       P::kFill,
       true,
       &MainModel::slashDebate},
      {"/compact",
       "Kompak/ringkas konteks percakapan",
       {},
       M::kExact,
       P::kRunOnEnter,
       true,
       &MainModel::slashCompact,
       true},
      {"/reset",
       "Reset sesi percakapan baru",
       {},
       M::kExact,
       P::kRunOnEnter,
       true,
       &MainModel::slashReset,
       true},
      {"/resume",
       "Lanjutkan sesi percakapan tersimpan",
       {},
       M::kWord,
       P::kRun,
       true,
       &MainModel::slashResume,
       true},
      {"/mcp", "Lihat server MCP dan tool-nya", {}, M::kExact, P::kRun, true, &MainModel::slashMcp},
      {"/permissions",
       "Lihat/cabut izin sesi ini dan mode izin",
       {},
       M::kWord,
       P::kRun,
       true,
       &MainModel::slashPermissions},
      // It restarts the daemon, so a running turn ends first.
      {"/trust",
       "Percayai folder ini (keluar dari mode aman)",
       {},
       M::kExact,
       P::kRunOnEnter,
       true,
       &MainModel::slashTrust,
       true},
      {"/q", "Keluar dari quovarine", {"/quit"}, M::kExact, P::kRun, false, &MainModel::slashQuit},
  };
  return table;
}

// The pop-up's list: the listed commands, in order.
const std::vector<SlashCommandInfo> slashCommands = [] {
  std::vector<SlashCommandInfo> out;
  for (const auto& c : SlashCommands()) {
    // Aliases get no entry of their own: "/quit" is not listed, while "/kanban" is, having its own
    // row.
    if (!c.Description.empty()) out.push_back({std::string(c.Name), std::string(c.Description)});
  }
  return out;
}();

// The first row that matches wins, and `args` is left untouched when none does. The returned
// pointer stays valid because the table is static.
const SlashCommand* FindSlashCommand(std::string_view line, std::string_view* args) {
  for (const SlashCommand& c : SlashCommands()) {
    std::vector<std::string_view> names{c.Name};
    names.insert(names.end(), c.Aliases.begin(), c.Aliases.end());
    for (std::string_view name : names) {
      // A failed rule only moves on to the next name: "/quit" starts with "/q" but leaves "uit",
      // which kExact refuses, and then matches as the alias.
      if (!line.starts_with(name)) continue;
      std::string_view rest = line.substr(name.size());
      bool match = false;
      switch (c.Matching) {
        case SlashCommand::Match::kExact:
          match = rest.empty();
          break;
        case SlashCommand::Match::kWord:
          match = rest.empty() || StartsWithSpace(rest);
          break;
        case SlashCommand::Match::kPrefix:
          // No space is needed here, so "/modelabc" gives the argument "abc", whereas "/ghostabc"
          // fails kWord and counts as a prompt.
          match = true;
          break;
      }
      if (!match) continue;
      if (args != nullptr) *args = TrimSpace(rest);
      return &c;
    }
  }
  return nullptr;
}

}  // namespace ui
