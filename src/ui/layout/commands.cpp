#include <thread>

#include "ipc/catalogue.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 2s;
constexpr auto kSpinnerInterval = 120ms;

std::string lastPathElement(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

}  // namespace

term::Cmd spinnerTick() {
  return term::Tick(kSpinnerInterval, [] { return term::Msg(SpinnerTickMsg{}); });
}

term::Cmd MainModel::connectToAgentCmd() const {
  return [client = IPCClient, root = ProjectRoot, config = ConfigPath,
          opts = InitOpts]() -> term::Msg {
    if (!client) return ErrorMsg{"Gagal menjalankan daemon Python: no client"};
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
  return term::Tick(kPollInterval, [client = IPCClient, ghosts = GhostMgr]() -> term::Msg {
    PeriodicTickMsg tick;
    if (client) {
      // A null result leaves the status absent, unlike an empty object.
      (void)client->Call("agent.status", qv::Map::object(),
                         ipc::ResultDecoder([&tick](const nlohmann::json& r) -> qv::MaybeError {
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
    if (auto err = ipc::AgentSwitchModel(*client, modelID)) {
      return ErrorMsg{"Gagal mengganti model: " + err->Text()};
    }
    qv::Map status;
    if (ipc::AgentStatus(*client, &status)) {
      StatusUpdateMsg reduced;
      reduced.ModelName = modelID;
      reduced.ProjectName = lastPathElement(root);
      return reduced;
    }
    return parseStatusReply(status, root);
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
    ActionFinishedMsg done{"reset", "", std::nullopt};
    std::string reply;
    done.Err = client ? ipc::AgentReset(*client, &reply) : qv::Error("ipc client closed");
    done.Reply = reply;
    return done;
  };
}

void MainModel::interruptAgent() const {
  if (!IPCClient) return;
  // Detached: the key press never waits for the daemon, and the turn ends
  // through its own run command. The client outlives the call by its reference.
  std::thread([client = IPCClient] { (void)ipc::AgentInterrupt(*client); }).detach();
}

term::Cmd MainModel::boardCmd(std::function<void(ipc::Client&)> change) const {
  return [client = IPCClient, root = ProjectRoot, change = std::move(change)]() -> term::Msg {
    qv::Map status = nullptr;
    if (client) {
      if (change) change(*client);
      if (ipc::AgentStatus(*client, &status)) status = nullptr;
    }
    StatusUpdateMsg s = parseStatusReply(status, root);
    return BoardRefreshedMsg{std::move(s.KanbanTasks), std::move(s.Todos)};
  };
}

term::Cmd MainModel::quit() {
  if (IPCClient) IPCClient->Close();
  return term::Quit();
}

}  // namespace ui
