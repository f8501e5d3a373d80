// --mode and --plan: the permission mode a run starts in, as sent with
// "agent.init"; a mode that does not exist is a rejected command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scripted_daemon.h"
#include "support/subprocess.h"

namespace {

using nlohmann::json;
using testsupport::ScriptedDaemon;

testsupport::RunResult quovarine(const ScriptedDaemon& d, std::vector<std::string> args) {
  testsupport::RunOptions opts;
  opts.Argv = {QV_BINARY, "--trust", "--task", "x"};
  opts.Argv.insert(opts.Argv.end(), args.begin(), args.end());
  opts.SetEnv = d.ShimEnv();
  opts.Cwd = d.Dir().string();
  return testsupport::Run(opts);
}

TEST(ModeFlag, TheStartingModeReachesTheDaemon) {
  struct Case {
    std::vector<std::string> Args;
    json Mode, Plan;  // null: not sent
  };
  const Case cases[] = {
      {{}, nullptr, nullptr},
      {{"--mode", "ask"}, "ask", nullptr},
      {{"--mode", "auto-edit"}, "auto-edit", nullptr},
      {{"--mode", "plan"}, "plan", true},
      {{"--plan"}, nullptr, true},                                // as before modes
      {{"--plan", "--mode", "auto-edit"}, "auto-edit", nullptr},  // said outright, it wins
      {{"--mode", "plan", "--mode", "ask"}, "ask", nullptr},      // the last value counts
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.Args) name += a + " ";
    SCOPED_TRACE(name);
    ScriptedDaemon d;
    auto r = quovarine(d, c.Args);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const json init = d.Received().at(0);
    ASSERT_EQ(init["method"], "agent.init");
    EXPECT_EQ(init["params"].value("mode", json()), c.Mode);
    EXPECT_EQ(init["params"].value("plan", json()), c.Plan);
  }
}

TEST(ModeFlag, AnUnknownModeIsARejectedCommandLine) {
  for (const std::string bad : {"yolo", "", "Plan", "auto_edit"}) {
    SCOPED_TRACE("[" + bad + "]");
    ScriptedDaemon d;
    auto r = quovarine(d, {"--mode", bad});
    EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("--mode"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Usage:"), std::string::npos) << r.Err;
    EXPECT_TRUE(d.Received().empty());  // no daemon was started
  }
}

}  // namespace
