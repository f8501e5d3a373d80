/*
 * Drives one ghost manager from several threads at once. In the first test a lister thread polls
 * while the main thread spawns, kills and checks; in the second, two threads race for the three
 * places. Threads only count into atomics or fill a vector of their own, and the totals are judged
 * after the joins. Hold comes before the first Spawn so that no agent ends by itself and frees a
 * place.
 */
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ghost/manager.h"
#include "sandbox.h"

namespace {

using ghost::GhostAgentInfo;
using ghosttest::Sandbox;

constexpr const char* kLimitText = "maksimal 3 ghost agent aktif";

// Checks what a List may show while another thread spawns and kills: each
// agent once, in id order, with its own task and a known state.
void checkSnapshot(const std::vector<GhostAgentInfo>& agents, size_t maxSize,
                   std::atomic<int>& problems) {
  if (agents.size() > maxSize) ++problems;
  for (size_t i = 0; i < agents.size(); ++i) {
    const GhostAgentInfo& a = agents[i];
    // Demanding strictly rising numbers catches disorder and duplicates in one comparison: 1, 2, 2
    // counts one problem.
    if (i > 0 && agents[i - 1].ID >= a.ID) ++problems;
    if (a.Task != "task " + std::to_string(a.ID)) ++problems;
    if (a.Status != "running" && a.Status != "killed" && a.Status != "completed") ++problems;
  }
}

TEST(GhostManagerConcurrencyTest, ListWhileAnotherThreadSpawnsAndKills) {
  Sandbox sb;
  sb.Hold();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Files of the previous round would otherwise fill the new table.
    for (int id = 1; id <= 3; ++id) {
      // With old metadata left in place, the next manager would number its first agent 4 instead
      // of 1. The logs may stay, since only metadata makes an agent known.
      std::filesystem::remove(sb.AgentFile(id, ".json"));
    }
    auto mgr = ghost::NewGhostManager(sb.Root());
    std::atomic<bool> done{false};
    std::atomic<int> problems{0};
    std::atomic<int> lists{0};
    std::thread lister([&] {
      while (!done.load()) {
        checkSnapshot(mgr->List(), 3, problems);
        // The output is ignored; the call only adds a second kind of reader, and may come before
        // agent 1 exists.
        mgr->GetOutput(1);
        ++lists;
      }
    });
    std::vector<std::string> results;
    for (int i = 1; i <= 4; ++i) {
      auto r = mgr->Spawn("task " + std::to_string(i));
      results.push_back(std::holds_alternative<GhostAgentInfo>(r)
                            ? "agent " + std::to_string(std::get<GhostAgentInfo>(r).ID)
                            : std::get<qv::Error>(r).Text());
    }
    for (int64_t id = 1; id <= 3; ++id) {
      EXPECT_TRUE(mgr->Kill(id));
      // A check after the kill finds the session gone and turns "killed" into "completed", the
      // status expected of all three at the end.
      mgr->CheckStatus(id);
    }
    // The lister must have overlapped with some of the work above.
    ghosttest::WaitUntil([&] { return lists.load() >= 2; });
    // Must be set before the join, or the lister would loop for ever.
    done = true;
    lister.join();
    EXPECT_EQ(results, (std::vector<std::string>{"agent 1", "agent 2", "agent 3", kLimitText}));
    EXPECT_EQ(problems.load(), 0);
    std::vector<GhostAgentInfo> final = mgr->List();
    ASSERT_EQ(final.size(), 3u);
    for (const auto& a : final) EXPECT_EQ(a.Status, "completed");
  }
}

TEST(GhostManagerConcurrencyTest, TwoThreadsSpawningShareTheLimit) {
  Sandbox sb;
  sb.Hold();
  auto mgr = ghost::NewGhostManager(sb.Root());
  std::atomic<int> limitFailures{0};
  std::atomic<int> otherFailures{0};
  // One vector for each thread, so pushing needs no lock.
  std::vector<int64_t> spawned[2];
  auto spawnThree = [&](int t) {
    for (int i = 0; i < 3; ++i) {
      auto r = mgr->Spawn("from thread " + std::to_string(t));
      if (auto* info = std::get_if<GhostAgentInfo>(&r)) {
        spawned[t].push_back(info->ID);
      } else if (std::get<qv::Error>(r).Text() == kLimitText) {
        ++limitFailures;
      } else {
        ++otherFailures;
      }
    }
  };
  std::thread a(spawnThree, 0);
  std::thread b(spawnThree, 1);
  a.join();
  b.join();

  std::set<int64_t> ids(spawned[0].begin(), spawned[0].end());
  ids.insert(spawned[1].begin(), spawned[1].end());
  EXPECT_EQ(ids, (std::set<int64_t>{1, 2, 3}));
  // The set above would hide a number handed to both threads; a total of three rules that out. Six
  // attempts thus split into three agents and three refusals.
  EXPECT_EQ(spawned[0].size() + spawned[1].size(), 3u);
  EXPECT_EQ(limitFailures.load(), 3);
  EXPECT_EQ(otherFailures.load(), 0);
  for (const auto& agent : mgr->List()) {
    const auto& mine = spawned[0];
    std::string owner = std::find(mine.begin(), mine.end(), agent.ID) != mine.end() ? "0" : "1";
    EXPECT_EQ(agent.Task, "from thread " + owner);
    EXPECT_EQ(agent.Status, "running");
  }
}

}  // namespace
