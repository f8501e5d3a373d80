#include "cmd/interactive.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "cmd/bridge.h"
#include "cmd/trust.h"
#include "ghost/manager.h"
#include "term/program.h"
#include "ui/layout/model.h"

namespace cmd {

int RunInteractive(const std::shared_ptr<ipc::Client>& client,
                   const std::shared_ptr<ipc::IPCCallbacks>& callbacks, const std::string& root,
                   const InteractiveOptions& run) {
  auto ghosts = ghost::NewGhostManager(root, run.Trusted ? run.AgentBuildSha256 : std::nullopt);
  ghosts->SetRunFlags(ghost::RunFlagsFor(run.InitOpts, run.ConfigPath, run.Trusted));
  term::ProgramOptions options;
  options.AltScreen = true;
  ui::MainModel model = ui::NewMainModel(client, ghosts, root, run.ConfigPath, run.InitOpts);
  model.SafeMode = !run.Trusted;
  model.ResumeAtStart = run.Resume;
  model.Chat.Markdown = run.Markdown;
  // "/trust" from the interface: recorded as --trust records it, then the
  // daemon starts anew on a link of its own; every link made is closed below.
  model.TrustFolder = [root] {
    FolderTrust done = TrustFolderNow(DefaultTrustStore(), root);
    return ui::FolderTrustOutcome{done.Err, done.AgentBuildSha256};
  };
  model.TrustHolds = [root] { return TrustStillHolds(DefaultTrustStore(), root); };
  // Agents started after it may run the project's own build, as recorded.
  model.TrustedGhosts = [root, opts = run.InitOpts,
                         config = run.ConfigPath](std::optional<std::string> digest) {
    auto trusted = ghost::NewGhostManager(root, std::move(digest));
    trusted->SetRunFlags(ghost::RunFlagsFor(opts, config, true));
    return trusted;
  };
  auto madeLinks = std::make_shared<std::vector<std::shared_ptr<ipc::Client>>>();
  auto madeLock = std::make_shared<std::mutex>();
  if (run.NewTrustedClient) {
    model.NewTrustedClient = [make = run.NewTrustedClient, madeLinks, madeLock] {
      auto link = make();
      std::lock_guard hold(*madeLock);
      madeLinks->push_back(link);
      return link;
    };
  }
  const auto history = model.HistoryWriter;
  term::Program program(std::move(model), options);

  // Posted without waiting: the reader keeps draining the daemon's pipe while
  // the loop draws.
  Bridge bridge(program);
  // Before the program runs, hence before the daemon starts: no event ever
  // reaches the console callbacks in this mode.
  *callbacks = bridge.Callbacks();

  term::RunResult result = program.Run();
  bridge.End();
  // The interface closes the link when the user quits; any other way out (a
  // signal, a failure) must not leave the daemon behind.
  client->Close();
  {
    std::lock_guard hold(*madeLock);
    for (const auto& link : *madeLinks) link->Close();
  }
  // A prompt sent just before quitting may still wait for its write.
  if (history) (void)history->Flush();

  // A run ended by a signal is a failure too ("stopped by signal ...").
  if (!result.Error.empty()) {
    std::printf("Terjadi error di TUI: %s\n", result.Error.c_str());
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace cmd
