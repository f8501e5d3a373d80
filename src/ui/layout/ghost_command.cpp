// "/ghost": start, list, inspect and stop background agents from the input line.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "ui/layout/model.h"

namespace ui {
namespace {

constexpr size_t kLogLimit = 2000;

constexpr const char* kHelp =
    "Perintah Ghost Agent:\n"
    "  /ghost <task>  : spawn background agent baru\n"
    "  /ghost list    : lihat daftar agent aktif\n"
    "  /ghost show <id>: tampilkan output log agent\n"
    "  /ghost kill <id>: matikan agent";

// An optional ASCII sign, then decimal digits only, within 64 bits.
std::optional<int64_t> parseID(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with the minus kept, so the most negative value still fits.
  std::string_view number = negative ? text : digits;
  int64_t id = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), id);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return id;
}

std::string wholeSeconds(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  return buf;
}

// The last bytes of a long log, starting at a character boundary so the
// entry stays valid UTF-8.
std::string logTail(const std::string& log) {
  size_t start = log.size() - kLogLimit;
  size_t limit = start + 3;
  while (start < log.size() && start < limit &&
         (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) {
    ++start;
  }
  return log.substr(start);
}

}  // namespace

namespace {

// What the session is now, as the interface knows it when "/ghost" is typed:
// the model may have changed since the start (/model), the permission mode
// too, and /trust may have trusted the folder.
struct SessionNow {
  std::string ModelID;
  std::string Mode;
  bool Trusted = false;
};

// What a "/ghost" line does, run away from the event loop.
GhostReportMsg runGhostCommand(ghost::GhostManager* ghosts, const std::string& args,
                               const SessionNow& now, const std::function<bool()>& trustHolds) {
  auto report = [](std::string text) { return GhostReportMsg{std::move(text), std::nullopt}; };

  if (args == "list") {
    auto agents = ghosts ? ghosts->List() : std::vector<ghost::GhostAgentInfo>{};
    if (agents.empty()) {
      return GhostReportMsg{"Tidak ada background ghost agent yang aktif.", agents};
    }
    std::string text = "Daftar Ghost Agent Aktif:\n";
    for (const auto& a : agents) {
      text += "  #" + std::to_string(a.ID) + " [" + a.Status + "] " + a.Task + " (run " +
              wholeSeconds(a.Runtime()) + "s)\n";
    }
    return GhostReportMsg{text, agents};
  }

  if (args.starts_with("show ")) {
    auto id = parseID(std::string_view(args).substr(5));
    if (!id) return report("ID agent tidak valid.");
    std::string out = ghosts ? ghosts->GetOutput(*id) : std::string();
    if (out.empty()) {
      return report("Tidak ada output log untuk Ghost Agent #" + std::to_string(*id) + ".");
    }
    if (out.size() > kLogLimit) out = logTail(out) + "\n... truncated (2000 chars limit)";
    return report("Log Output Ghost Agent #" + std::to_string(*id) + ":\n" + out);
  }

  if (args.starts_with("kill ")) {
    std::string_view target = std::string_view(args).substr(5);
    if (target == "all") {
      if (ghosts) {
        for (const auto& a : ghosts->List()) ghosts->Kill(a.ID);
      }
      return GhostReportMsg{"Semua background agent dimatikan.",
                            ghosts ? ghosts->List() : std::vector<ghost::GhostAgentInfo>{}};
    }
    auto id = parseID(target);
    if (!id) return report("ID agent tidak valid.");
    const bool known = ghosts && ghosts->Kill(*id);
    return GhostReportMsg{
        "Ghost Agent #" + std::to_string(*id) + (known ? " dimatikan." : " tidak ditemukan."),
        ghosts ? std::optional(ghosts->List()) : std::nullopt};
  }

  if (!ghosts) return report("Gagal spawn Ghost Agent: ghost manager tidak tersedia");
  // The backends and the settings file stay as the session started.
  ghost::RunFlags flags = ghosts->Flags();
  if (!now.ModelID.empty()) flags.Model = now.ModelID;
  flags.Mode = now.Mode;
  flags.Trusted = now.Trusted;
  // --trust would record the start files as they are: one changed since
  // trust was given runs the agent in safe mode instead, and stays a question.
  std::string caveat;
  if (flags.Trusted && trustHolds && !trustHolds()) {
    flags.Trusted = false;
    caveat =
        "\nBerkas yang dijalankan saat mulai berubah sejak folder dipercaya: agent berjalan "
        "dalam mode aman.";
  }
  auto spawned = ghosts->Spawn(args, flags);
  if (const auto* err = std::get_if<qv::Error>(&spawned)) {
    return report("Gagal spawn Ghost Agent: " + err->Text());
  }
  const std::string id = std::to_string(std::get<ghost::GhostAgentInfo>(spawned).ID);
  return GhostReportMsg{"👻 Ghost Agent #" + id + " didelegasikan: " + args +
                            "\nKetik `/ghost list` atau `/ghost show " + id + "` untuk memantau." +
                            caveat,
                        ghosts->List()};
}

}  // namespace

term::Cmd MainModel::slashGhost(std::string_view args) {
  // Help needs no agent manager: it is answered at once.
  if (args.empty() || args == "help") {
    note(kHelp);
    return {};
  }
  return ghostCommandCmd(std::string(args));
}

term::Cmd MainModel::ghostCommandCmd(const std::string& args) const {
  return [ghosts = GhostMgr, args, now = SessionNow{ModelID, PermissionMode, !SafeMode},
          trustHolds = TrustHolds]() -> term::Msg {
    return runGhostCommand(ghosts.get(), args, now, trustHolds);
  };
}

}  // namespace ui
