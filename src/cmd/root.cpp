#include "cmd/root.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "browser/action_queue.h"
#include "cmd/console.h"
#include "cmd/interactive.h"
#include "cmd/interrupt_watch.h"
#include "cmd/start_file_list.h"
#include "cmd/start_files.h"
#include "cmd/trust.h"
#include "cmd/user_settings.h"
#include "common/map_fields.h"
#include "ipc/catalogue.h"
#include "ipc/client.h"
#include "term/markup.h"
#include "term/safe_text.h"
#include "ui/version.h"

namespace cmd {
namespace {

constexpr const char* kShort = "quovarine — Cloudflare-first agentic coding CLI";
constexpr const char* kLong =
    "quovarine adalah CLI agentic coding yang dirancang khusus untuk stack Cloudflare-first.";
constexpr int kMaxArgs = 1;
// Exit statuses: the turn completed; it did not (or could not start); the
// command line was refused.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The permission modes, as the daemon names them.
constexpr const char* kModes[] = {"ask", "auto-edit", "plan"};

class Formatter : public CLI::Formatter {
 public:
  // A failure report shows the usage without the descriptions.
  bool Brief = false;

  std::string make_description(const CLI::App*) const override {
    return Brief ? std::string() : std::string(kShort) + "\n\n" + kLong + "\n\n";
  }
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage:\n  quovarine [prompt]\n";
  }
};

void buildApp(CLI::App& app, Settings& s, std::vector<std::string>& args) {
  // A text flag given twice takes its last value, as shells' aliases rely on.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("-w,--project-root", s.ProjectRoot, "Path ke project root")
      ->multi_option_policy(last);
  app.add_option("--config", s.ConfigPath, "Path ke custom config YAML")->multi_option_policy(last);
  app.add_option("-m,--model", s.ModelOverride, "Override model primary")
      ->multi_option_policy(last);
  app.add_flag("--aistudio", s.UseAiStudio, "Gunakan backend Google AI Studio");
  app.add_flag("--agy", s.UseAgy, "Gunakan backend Google Antigravity");
  app.add_flag("--plan", s.PlanMode, "Mulai dalam plan mode (sama dengan --mode plan)");
  // Checked by the parser, so a wrong value is a rejected command line.
  app.add_option("--mode", s.Mode, "Mode izin awal: ask (bawaan), auto-edit atau plan")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kModes), std::end(kModes))))
      ->multi_option_policy(last);
  app.add_flag("--non-interactive", s.NonInteractive, "Jalankan single task tanpa REPL");
  app.add_option("--task", s.TaskPrompt, "Deskripsi task untuk dijalankan")
      ->multi_option_policy(last);
  // Unlimited here and checked after parsing, so the limit has its own message
  // while unknown flags still fail inside the parser.
  app.add_option("prompt", args)->group("");
  app.add_flag("--trust", s.TrustFolder, "Percayai folder project tanpa bertanya");
  app.add_flag("--resume", s.Resume, "Lanjutkan sesi percakapan terakhir");
  app.add_flag("--version", s.ShowVersion, "Tampilkan versi");
}

// The parser's report, once, on standard error; exit status 2, as for any
// command line that is refused, so a script tells it from a failed run.
int reportParseFailure(const CLI::App& app, Formatter& fmt, const std::string& text) {
  fmt.Brief = true;
  std::cerr << "Error: " << text << "\n" << app.help() << std::flush;
  return kExitUsage;
}

// Continues the newest saved session before the task; without one, the task
// starts a new session, as it would without the flag.
void resumeLatest(ipc::Client& client) {
  const term::Profile profile = StandardStreams().ErrProfile;
  qv::Map reply;
  if (auto err = ipc::AgentResume(client, "", &reply)) {
    std::fputs(term::Markup(profile)
                   .Tagged("[yellow]Sesi tidak dilanjutkan: [/yellow]")
                   .Plain(err->Text())
                   .Tagged("\n")
                   .Take()
                   .c_str(),
               stderr);
    return;
  }
  std::fputs(
      term::Markup(profile)
          .Tagged("[dim]Melanjutkan sesi ")
          .Plain(qv::TextField(reply, "session_id"))
          .Tagged(" (" + std::to_string(qv::IntegerField(reply, "turns")) + " giliran)[/dim]\n")
          .Take()
          .c_str(),
      stderr);
}

// A report of ours on standard error, after the output so far.
std::string errorLine(const std::string& text) {
  return term::Markup(StandardStreams().ErrProfile)
      .Tagged("[red]Error: ")
      .Plain(text)
      .Tagged("[/red]\n")
      .Take();
}

// Ends the process without closing, for a run that cannot wait: the daemon
// notices its input close, and a browser its pipe's.
[[noreturn]] void endNow(Console& console, const std::string& report) {
  // The daemon may be gone: questions still to come are not asked.
  console.Abandon();
  std::fputs(report.c_str(), stderr);
  std::fflush(nullptr);
  std::_Exit(kExitFailed);
}

int runOneShot(const std::shared_ptr<ipc::Client>& client, Console& console, const Settings& s,
               const std::string& root, const std::string& task) {
  // A signal ends the turn rather than the process: the daemon stops its
  // work, and the run reports it as not done.
  std::atomic<bool> interrupted{false};
  InterruptWatch watch([&] {
    interrupted = true;
    (void)ipc::AgentInterrupt(*client);
  });
  qv::Map opts = InitOptions(s, root);
  // A model or backend asked for and not to be had fails the start: the
  // offline agent's answer would pass for the model's.
  opts["strict"] = true;
  if (auto err = client->Start(root, s.ConfigPath, opts)) {
    console.Note(errorLine(err->Text()));
    return kExitFailed;
  }
  if (interrupted) endNow(console, errorLine("dihentikan sebelum task dimulai"));
  if (s.Resume) resumeLatest(*client);
  qv::Map reply;
  if (auto err = ipc::AgentRun(*client, task, &reply)) {
    endNow(console, errorLine("saat eksekusi: " + err->Text()));
  }
  const std::string status = qv::TextField(reply, "status");
  if (interrupted || status == "interrupted") {
    // A question may still be on the screen: its answer is not waited for.
    endNow(console, errorLine("dihentikan: task tidak selesai"));
  }
  // What was held while the questions were asked comes before the end.
  console.Finish();
  // A failed or stopped turn was reported by the daemon as it happened.
  client->Close();
  return status == "completed" ? kExitDone : kExitFailed;
}

// The answer typed on standard input: yes or no, nullopt at its end.
std::optional<bool> askYes() {
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line == "y" || line == "Y" || line == "ya" || line == "yes";
}

bool sameIdentities(const StartFiles& recorded, const StartFiles& now) {
  return std::equal(recorded.Files.begin(), recorded.Files.end(), now.Files.begin(),
                    now.Files.end(), [](const auto& a, const auto& b) {
                      return a.first == b.first && a.second.Stat == b.second.Stat;
                    });
}

TrustDecision trustedWith(const StartFiles& files) {
  TrustDecision out;
  out.Trusted = true;
  out.AgentBuildSha256 = AgentBuildDigest(files);
  return out;
}

}  // namespace

TrustDecision DecideTrust(const std::string& root, bool trustFlag, bool interactive) {
  const TrustStore store = DefaultTrustStore();
  const std::string key = TrustKey(root);
  const term::Profile profile = StandardStreams().ErrProfile;
  auto say = [](const std::string& tagged) {
    std::fputs(ConsoleText(tagged, StandardStreams().ErrProfile).c_str(), stderr);
    std::fflush(stderr);
  };
  auto remember = [&](const StartFiles& files) {
    if (auto err = store.RememberTrusted(key, files)) {
      say("[yellow]Peringatan: " + err->Text() + "[/yellow]\n");
    }
  };
  auto readStartFiles = [&](const StartFiles* known = nullptr) {
    return ReadStartFiles(root, {}, known);
  };
  const bool canAsk = interactive && ::isatty(STDIN_FILENO);

  std::optional<TrustEntry> entry = store.Find(key);
  const StartFiles* known = entry && entry->Files ? &*entry->Files : nullptr;
  if (trustFlag) {
    // Said on the command line: what is there now is what is trusted.
    StartFiles now = readStartFiles(known);
    remember(now);
    return trustedWith(now);
  }
  // A no is never remembered, and one an earlier build remembered counts for
  // nothing: a folder not trusted is asked about at every start on a terminal.
  if ((!entry || !entry->Trusted) && canAsk) {
    // Read before the question, so what is recorded is what was there when asked.
    StartFiles now = readStartFiles();
    // The folder's name is outside text: shown inert, never read as tags.
    std::fputs(term::Markup(profile)
                   .Tagged("[bold]Folder ini belum pernah dipercaya:[/bold]\n  ")
                   .Plain(term::InertText(key))
                   .Tagged("\nFolder yang dipercaya boleh menjalankan interpreter .venv dan "
                           "program\nmiliknya (./quovarine-cli) di luar sandbox.\n"
                           "[yellow]Percayai folder ini? [y/N]: [/yellow]")
                   .Take()
                   .c_str(),
               stderr);
    // Only an explicit yes trusts; anything else, end of input included, is
    // no for this run only (safe mode; /trust changes it from the interface).
    if (askYes().value_or(false)) {
      remember(now);
      return trustedWith(now);
    }
    return {};
  }
  if (!entry || !entry->Trusted) {
    if (!interactive) {
      say("[dim]Folder belum dipercaya: mode aman. Pakai --trust untuk mempercayainya.[/dim]\n");
    }
    return {};
  }

  StartFiles now = readStartFiles(known);
  std::vector<StartFileChange> changes;
  if (entry->Files) {
    changes = CompareStartFiles(*entry->Files, now);
    if (changes.empty()) {
      // Touched but not changed: recorded anew, so the next start need not
      // read them again. Best effort.
      if (!sameIdentities(*entry->Files, now)) (void)store.RememberTrusted(key, now);
      return trustedWith(now);
    }
  } else {
    // Trusted before start files were recorded: nothing vouches for those
    // there now, so they are shown and asked about once. With none, there is
    // nothing to ask about.
    if (now.Files.empty() && now.Unchecked.empty()) {
      remember(now);
      return trustedWith(now);
    }
    changes = CompareStartFiles(StartFiles{}, now);
  }
  const bool recorded = entry->Files.has_value();
  const std::string heading =
      recorded ? "Berkas yang dijalankan saat mulai berubah sejak folder ini dipercaya"
               : "Berkas yang dijalankan saat mulai belum tercatat untuk folder ini";
  if (canAsk) {
    std::fputs(term::Markup(profile)
                   .Tagged("[bold]" + heading + ":[/bold]\n  ")
                   .Plain(term::InertText(key))
                   .Tagged("\n")
                   .Take()
                   .c_str(),
               stderr);
    std::fputs(StartFileChangeList(changes, recorded, profile).c_str(), stderr);
    std::fputs(term::Markup(profile)
                   .Tagged("Berkas ini berjalan di luar sandbox bila folder tetap dipercaya.\n"
                           "[yellow]Tetap percayai folder ini? [y/N]: [/yellow]")
                   .Take()
                   .c_str(),
               stderr);
    // A no trusts nothing for this run and is not remembered: the folder's
    // answer stays, and the next start asks again.
    if (askYes().value_or(false)) {
      remember(now);
      return trustedWith(now);
    }
    return {};
  }
  if (!interactive) {
    say("[dim]" + heading + ": mode aman. Pakai --trust untuk mempercayainya lagi.[/dim]\n");
    std::fputs(StartFileChangeList(changes, recorded, profile).c_str(), stderr);
    std::fflush(stderr);
  }
  return {};
}

qv::Map InitOptions(const Settings& s, const std::string& root) {
  qv::Map opts = qv::Map::object();
  if (!s.ModelOverride.empty()) opts["model"] = s.ModelOverride;
  if (s.UseAiStudio) opts["aistudio"] = true;
  if (s.UseAgy) opts["agy"] = true;
  // --mode says it outright and wins over --plan, which alone still means
  // plan; "plan" goes along for a daemon that knows no modes.
  if (!s.Mode.empty()) opts["mode"] = s.Mode;
  if (s.Mode.empty() ? s.PlanMode : s.Mode == "plan") opts["plan"] = true;
  // The project's instructions are read from the root down to the folder
  // the user works in.
  std::error_code cwdError;
  const std::filesystem::path workDir = std::filesystem::current_path(cwdError);
  if (!cwdError && workDir != std::filesystem::path(root)) opts["work_dir"] = workDir.string();
  return opts;
}

std::string ResolveProjectRoot(const std::string& flag) {
  std::error_code ec;
  if (!flag.empty()) {
    auto abs = std::filesystem::absolute(flag, ec);
    if (ec) return flag;
    // "." and ".." are folded so that the daemon sees a clean directory name.
    std::string clean = abs.lexically_normal().string();
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
  }
  auto cwd = std::filesystem::current_path(ec);
  return ec ? "." : cwd.string();
}

int Execute(int argc, char** argv) {
  Settings s;
  std::vector<std::string> args;
  CLI::App app(kLong, "quovarine");
  auto fmt = std::make_shared<Formatter>();
  app.formatter(fmt);
  buildApp(app, s, args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    return reportParseFailure(app, *fmt, e.what());
  }
  if (args.size() > kMaxArgs) {
    return reportParseFailure(app, *fmt,
                              "accepts at most " + std::to_string(kMaxArgs) + " arg(s), received " +
                                  std::to_string(args.size()));
  }

  if (s.ShowVersion) {
    std::printf("quovarine %s\n", ui::VersionLabel().c_str());
    return 0;
  }

  const GetEnv env = [](const char* name) { return std::getenv(name); };
  s.ConfigPath = SettingsFilePath(s.ConfigPath, env);
  std::string prompt = args.empty() ? std::string() : args.front();
  std::string root = ResolveProjectRoot(s.ProjectRoot);
  ConsoleStreams streams = StandardStreams();
  streams.Markdown = MarkdownEnabled(s.ConfigPath, env);
  Console console(streams);
  auto callbacks = std::make_shared<ipc::IPCCallbacks>(console.Callbacks());
  // The one browser of the run, which the daemon's browser actions share. The
  // client's handler holds it too, as the reader may still hand an action
  // over while this function ends; it is closed on every way out of here.
  auto browserQueue = std::make_shared<browser::ActionQueue>();
  struct CloseBrowser {
    std::shared_ptr<browser::ActionQueue> Queue;
    ~CloseBrowser() { Queue->Close(); }
  } closeBrowser{browserQueue};
  // Every link of the run shares the callbacks and the browser; "/trust"
  // makes a second one, as a closed link does not start again.
  auto newClient = [callbacks, browserQueue] {
    auto link = ipc::NewClient(callbacks);
    link->SetBrowserHandler(
        [browserQueue](ipc::BrowserRequest request) { browserQueue->Submit(std::move(request)); });
    return link;
  };
  auto client = newClient();
  qv::Map opts = InitOptions(s, root);
  std::string task = s.TaskPrompt.empty() ? prompt : s.TaskPrompt;
  const bool interactive = task.empty() && !s.NonInteractive;
  if (task.empty() && !interactive) {
    std::fputs(ConsoleText("[red]Error: Task/Prompt kosong.[/red]\n", StandardStreams().ErrProfile)
                   .c_str(),
               stderr);
    return kExitUsage;
  }
  const TrustDecision trust = DecideTrust(root, s.TrustFolder, interactive);
  client->SetProjectTrusted(trust.Trusted);
  if (interactive) {
    InteractiveOptions run{.ConfigPath = s.ConfigPath,
                           .InitOpts = opts,
                           .Trusted = trust.Trusted,
                           .Resume = s.Resume,
                           .Markdown = MarkdownEnabled(s.ConfigPath, env),
                           .AgentBuildSha256 = trust.AgentBuildSha256,
                           .NewTrustedClient = newClient};
    return RunInteractive(client, callbacks, root, run);
  }
  return runOneShot(client, console, s, root, task);
}

}  // namespace cmd
