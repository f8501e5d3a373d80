/*
 * Builds the commands that do the model's slow work, such as daemon calls, file reads and timers,
 * away from its state. A method copies what its lambda needs (client, root, IDs) when the command
 * is made; no lambda here holds the model itself, so its only way back is the message it returns.
 * Loading steps tend to report failure as an ErrorMsg, while turn-like actions carry it in the Err
 * of their own message, so the receiver still learns that the action ended. Refreshes of the
 * debate view run as a single timer chain guarded by a flag.
 */
#include <filesystem>

#include "common/map_fields.h"
#include "ipc/catalogue.h"
#include "ui/debate/debate_view.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 2s;
constexpr auto kSpinnerInterval = 120ms;
constexpr auto kDebateInterval = 1s;

}  // namespace

term::Cmd MainModel::spinnerTick() const {
  return term::After(kSpinnerInterval, SpinnerTickMsg{});
}

term::Cmd MainModel::loadHistoryCmd() const {
  // With no project there is no file to read: the empty command means no HistoryLoadedMsg will
  // come, not even an empty one.
  if (ProjectRoot.empty()) return {};
  return [root = ProjectRoot]() -> term::Msg { return HistoryLoadedMsg{LoadPromptHistory(root)}; };
}

term::Cmd MainModel::saveHistoryCmd() const {
  if (!HistoryWriter) return {};
  return [writer = HistoryWriter]() -> term::Msg { return HistorySavedMsg{writer->Flush()}; };
}

term::Cmd MainModel::connectToAgentCmd() const {
  return [client = IPCClient, root = ProjectRoot, config = ConfigPath,
          opts = InitOpts]() -> term::Msg {
    if (!client) return ErrorMsg{"Gagal menjalankan daemon Python: no client"};
    // The status can only be asked of a started daemon, so a failed start ends here with its own
    // error text.
    if (auto err = client->Start(root, config, opts)) {
      return ErrorMsg{"Gagal menjalankan daemon Python: " + err->Text()};
    }
    qv::Map status;
    if (auto err = ipc::AgentStatus(*client, &status)) {
      return ErrorMsg{"Gagal mengambil status awal agen: " + err->Text()};
    }
    return parseStatusReply(status, root);
  };
}

term::Cmd MainModel::pollPeriodicCmd() const {
  // Polls the daemon and the background agents in one message. The two halves are independent: a
  // closed client leaves the status out, yet the agents are still listed.
  return term::Tick(kPollInterval, [client = IPCClient, ghosts = GhostMgr]() -> term::Msg {
    PeriodicTickMsg tick;
    if (client && !client->IsClosed()) {
      // A null result leaves the status absent, unlike an empty object.
      tick.StatusErr =
          client->Call("agent.status", qv::Map::object(),
                       ipc::ResultDecoder([&tick](const nlohmann::json& r) -> qv::MaybeError {
                         // This decoder writes into the local tick by reference, so it must have
                         // run before the enclosing lambda returns.
                         if (r.is_null()) return std::nullopt;
                         qv::Map status;
                         if (auto err = ipc::DecodeResult(r, &status)) return err;
                         tick.Status = std::move(status);
                         return std::nullopt;
                       }));
    }
    if (ghosts) tick.GhostAgents = ghosts->List();
    return tick;
  });
}

term::Cmd MainModel::fetchModelsCmd() const {
  return [client = IPCClient]() -> term::Msg {
    std::vector<ModelSelectorItem> models;
    if (!client) return ErrorMsg{"Gagal memuat daftar model: no client"};
    if (auto err = ipc::AgentListModels(*client, &models)) {
      return ErrorMsg{"Gagal memuat daftar model: " + err->Text()};
    }
    return ModelsLoadedMsg{std::move(models)};
  };
}

term::Cmd MainModel::switchModelCmd(const std::string& modelID) const {
  return [client = IPCClient, root = ProjectRoot, modelID]() -> term::Msg {
    if (!client) return ErrorMsg{"Gagal mengganti model: no client"};
    // A refused switch is an error and nothing more is asked. Past this point the daemon has
    // changed models, whatever the status call below says.
    if (auto err = ipc::AgentSwitchModel(*client, modelID)) {
      return ErrorMsg{"Gagal mengganti model: " + err->Text()};
    }
    qv::Map status;
    // The switch itself worked, so a failed status read is not shown as an error. The message is
    // built from what is known here: the requested ID serves as the model name, and the project
    // name is worked out from the root with no status at all.
    if (ipc::AgentStatus(*client, &status)) {
      StatusUpdateMsg reduced;
      reduced.ModelName = modelID;
      reduced.ProjectName = parseStatusReply(nullptr, root).ProjectName;
      return reduced;
    }
    return parseStatusReply(status, root);
  };
}

term::Cmd MainModel::setModeCmd(const std::string& mode, const std::string& previous) const {
  return [client = IPCClient, mode, previous]() -> term::Msg {
    // Starts out with the requested mode and carries the previous one along, so that on failure
    // the receiver has both at hand.
    ModeSetMsg out{mode, previous, std::nullopt};
    if (!client) {
      out.Err = qv::Error("ipc client closed");
      return out;
    }
    qv::Map reply;
    out.Err = ipc::AgentSetMode(*client, mode, &reply);
    // The daemon's word wins: it says which mode it now works in.
    if (!out.Err) out.Mode = qv::TextField(reply, "mode");
    return out;
  };
}

term::Cmd MainModel::trustCmd() const {
  // A copy is edited, outside the lambda: InitOpts stays as it was, and the mode is the one in
  // force when the command was made. Anything but an object is replaced by an empty one, since
  // keys are set on it next.
  qv::Map opts = InitOpts.is_object() ? InitOpts : qv::Map::object();
  // The new daemon starts in the mode the session was in.
  opts["mode"] = PermissionMode;
  opts.erase("plan");
  return [trust = TrustFolder, make = NewTrustedClient, old = IPCClient, root = ProjectRoot,
          config = ConfigPath, opts = std::move(opts)]() -> term::Msg {
    FolderTrustedMsg out;
    // Called without a check, so TrustFolder must be set before this command runs; slashTrust
    // tests it first.
    const FolderTrustOutcome recorded = trust();
    // Returning here, before the old client is closed, keeps the present daemon running when trust
    // could not be recorded.
    if (recorded.Err) {
      out.TrustErr = recorded.Err;
      return out;
    }
    out.AgentBuildSha256 = recorded.AgentBuildSha256;
    out.Client = make ? make() : nullptr;
    // The daemon of safe mode ends first: one daemon per project at a time.
    if (old) old->Close();
    if (!out.Client) {
      out.StartErr = qv::Error("no client");
      return out;
    }
    if (auto err = out.Client->Start(root, config, opts)) {
      out.StartErr = err;
      return out;
    }
    qv::Map status;
    // The new daemon is already up, so a failed status read only leaves Status unset and is not
    // reported as a start error.
    if (!ipc::AgentStatus(*out.Client, &status)) out.Status = std::move(status);
    return out;
  };
}

term::Cmd MainModel::runCmd(const std::string& text) const {
  return [client = IPCClient, text]() -> term::Msg {
    ActionFinishedMsg done{"run", nullptr, std::nullopt};
    if (!client) {
      done.Err = qv::Error("ipc client closed");
      return done;
    }
    qv::Map reply;
    done.Err = ipc::AgentRun(*client, text, &reply);
    // An empty reply is left as the null set above, so the receiver can tell it from one with
    // fields.
    if (!done.Err && !reply.empty()) done.Reply = std::move(reply);
    return done;
  };
}

term::Cmd MainModel::compactCmd() const {
  return [client = IPCClient]() -> term::Msg {
    ActionFinishedMsg done{"compact", nullptr, std::nullopt};
    qv::Map reply;
    done.Err = client ? ipc::AgentCompact(*client, &reply) : qv::Error("ipc client closed");
    if (!done.Err) done.Reply = std::move(reply);
    return done;
  };
}

term::Cmd MainModel::resetCmd() const {
  return [client = IPCClient]() -> term::Msg {
    // Reply is text here, not a map as for the other actions, and it is set even on failure.
    ActionFinishedMsg done{"reset", "", std::nullopt};
    std::string reply;
    done.Err = client ? ipc::AgentReset(*client, &reply) : qv::Error("ipc client closed");
    done.Reply = reply;
    return done;
  };
}

term::Cmd MainModel::listSessionsCmd() const {
  return [client = IPCClient]() -> term::Msg {
    SessionsLoadedMsg loaded;
    if (!client) return ErrorMsg{"Gagal memuat daftar sesi: no client"};
    if (auto err = ipc::AgentListSessions(*client, &loaded.Sessions)) {
      return ErrorMsg{"Gagal memuat daftar sesi: " + err->Text()};
    }
    return loaded;
  };
}

term::Cmd MainModel::mcpStatusCmd() const {
  return [client = IPCClient]() -> term::Msg {
    McpStatusMsg loaded;
    if (!client) return ErrorMsg{"Gagal memuat status server MCP: no client"};
    if (auto err = ipc::AgentMcpStatus(*client, &loaded.Servers)) {
      return ErrorMsg{"Gagal memuat status server MCP: " + err->Text()};
    }
    return loaded;
  };
}

term::Cmd MainModel::resumeCmd(const std::string& id) const {
  return [client = IPCClient, id]() -> term::Msg {
    ActionFinishedMsg done{"resume", nullptr, std::nullopt};
    qv::Map reply;
    done.Err = client ? ipc::AgentResume(*client, id, &reply) : qv::Error("ipc client closed");
    if (!done.Err) done.Reply = std::move(reply);
    return done;
  };
}

term::Cmd MainModel::interruptCmd() const {
  // The turn ends through its own run command; this yields nothing.
  return [client = IPCClient]() -> term::Msg {
    // The error is dropped on purpose: the outcome shows in the run command's own message.
    if (client) (void)ipc::AgentInterrupt(*client);
    return {};
  };
}

term::Cmd MainModel::boardCmd(BoardChange change) const {
  return [client = IPCClient, root = ProjectRoot, change = std::move(change)]() -> term::Msg {
    BoardRefreshedMsg out;
    if (!client) return out;
    // A refused change still refreshes: the board then shows what the daemon holds.
    if (change) out.Err = change(*client);
    qv::Map status;
    if (auto err = ipc::AgentStatus(*client, &status)) {
      if (!out.Err) out.Err = *err;
      out.Fresh = false;
      return out;
    }
    StatusUpdateMsg s = parseStatusReply(status, root);
    out.KanbanTasks = std::move(s.KanbanTasks);
    out.Todos = std::move(s.Todos);
    return out;
  };
}

term::Cmd MainModel::listGhostsCmd(GhostsListedMsg::Then then) const {
  return [ghosts = GhostMgr, then]() -> term::Msg {
    GhostsListedMsg out;
    out.Next = then;
    if (ghosts) out.Agents = ghosts->List();
    return out;
  };
}

term::Cmd MainModel::killGhostCmd(int64_t id) const {
  return [ghosts = GhostMgr, id]() -> term::Msg {
    GhostsListedMsg out;
    // The list is taken after the kill, so it reflects the result, and the selection is asked to
    // move to the first agent because the selected one may be gone.
    out.Next = GhostsListedMsg::Then::kSelectFirst;
    if (!ghosts) return out;
    ghosts->Kill(id);
    out.Agents = ghosts->List();
    return out;
  };
}

term::Cmd MainModel::answerGhostCmd(int64_t id, bool yes) const {
  return [ghosts = GhostMgr, id, yes]() -> term::Msg {
    if (ghosts) ghosts->Answer(id, yes);
    return {};
  };
}

term::Cmd MainModel::debateRefreshCmd(bool now) const {
  // One timer chain at a time: a refresh asked for now does not arm another.
  auto read = [ghosts = GhostMgr, agents = Sidebar.GhostAgents, id = Debate.SelectedDebateAgentID,
               lines = DebateLogLines(Height), again = !now]() -> term::Msg {
    DebateRefreshedMsg out;
    // The selection is the one at the time the command was made. By the time the message arrives
    // another agent may be selected, so the ID says whose log the tail is.
    out.AgentID = id;
    out.Again = again;
    out.Now = std::chrono::system_clock::now();
    for (const auto& agent : agents) {
      // One short read of the log's end per running agent, and at most a few run.
      if (ghosts && agent.Status == "running" && ghosts->AwaitingAnswer(agent.ID)) {
        out.Awaiting.insert(agent.ID);
      }
      if (agent.ID == id && !agent.LogFile.empty()) out.LogTail = readLogTail(agent.LogFile, lines);
    }
    return out;
  };
  if (now) return read;
  return term::Tick(kDebateInterval, std::move(read));
}

term::Cmd MainModel::quit() {
  // Closing the link lets every command still waiting on the daemon end, so
  // the program can finish them and stop.
  term::Cmd close = [client = IPCClient]() -> term::Msg {
    if (client) client->Close();
    return {};
  };
  return term::Batch({std::move(close), term::Quit()});
}

term::Cmd MainModel::armDebateRefresh() {
  // While the flag is set a chain is already running, and reopening the view must not add a second
  // one. The flag has to be cleared when the chain ends, or no new chain can start.
  if (debateRefreshing_) return {};
  debateRefreshing_ = true;
  return debateRefreshCmd(false);
}

}  // namespace ui
