/*
 * Exercises the prompt history at three levels: stepping through entries in memory, the file that
 * keeps them between runs, and the keys that recall them in the interface. The file tests share a
 * fixture whose temporary directory plays the project root, so the path it computes and the root
 * handed to the load and append functions meet in the same place. Prompts go out through an append
 * or a queued writer and are read back with a load, which shows both what is stored and what
 * survives damage, links and overlapping saves. The last test drives a whole model by messages and
 * runs the commands it returns, since the save happens in one of those.
 */
#include "ui/chat/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scripted_daemon.h"
#include "term/key.h"
#include "ui/layout/model.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// Gives the stored characters undecoded, so a test can see the escapes and line ends. A file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PromptHistory, StepsBackAndForthAndComesBackToTheDraft) {
  PromptHistory h;
  h.Load({"satu", "dua", "tiga"});
  EXPECT_EQ(h.Newer(), std::nullopt);  // not stepping yet
  EXPECT_EQ(h.Older("draf"), "tiga");
  // Only the text passed on the first step is kept as the draft. This one is dropped, which is why
  // the walk forward ends on "draf".
  EXPECT_EQ(h.Older("diabaikan"), "dua");
  EXPECT_EQ(h.Older(""), "satu");
  EXPECT_EQ(h.Older(""), std::nullopt);  // the oldest stays
  EXPECT_EQ(h.Newer(), "dua");
  EXPECT_EQ(h.Newer(), "tiga");
  EXPECT_EQ(h.Newer(), "draf");
  EXPECT_EQ(h.Newer(), std::nullopt);
  // After an Add no walk is in progress, so the next Older begins at the entry just added.
  h.Add("empat");
  EXPECT_FALSE(h.Stepping());
  EXPECT_EQ(h.Older("x"), "empat");
}

TEST(PromptHistory, NoImmediateDuplicatesAndTheNewestThousand) {
  PromptHistory h;
  // Traced: the second "a" repeats the newest entry and is dropped, "b" and the next "a" are kept,
  // the empty prompt leaves no entry, and so the last "a" is again a repeat.
  for (const char* p : {"a", "a", "b", "a", "", "a"}) h.Add(p);
  EXPECT_EQ(h.Entries(), (std::vector<std::string>{"a", "b", "a"}));
  // These follow the three entries above, 1203 in total. Keeping the newest thousand drops those
  // three and p0 to p199.
  for (int i = 0; i < 1200; ++i) h.Add("p" + std::to_string(i));
  ASSERT_EQ(h.Entries().size(), PromptHistory::kLimit);
  EXPECT_EQ(h.Entries().front(), "p200");
  EXPECT_EQ(h.Entries().back(), "p1199");
}

class HistoryFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.Path() / ".quovarine" / "history"; }
  testsupport::TempDir dir_;
};

// Line breaks survive; the file is one JSON string a line, and what another
// run added meanwhile is kept.
TEST_F(HistoryFile, AppendsKeepLineBreaksAndOtherRunsEntries) {
  const std::string root = dir_.Path().string();
  EXPECT_EQ(AppendPromptHistory(root, {"satu\ndua"}), std::nullopt);
  EXPECT_EQ(AppendPromptHistory(root, {"satu\ndua"}), std::nullopt);  // a repeat is dropped
  {
    // Written directly, as another process would do it, so the next append has to take in a line
    // it did not write itself.
    std::ofstream other(file(), std::ios::app);
    other << "\"dari jendela lain\"\n";
  }
  EXPECT_EQ(AppendPromptHistory(root, {"tiga"}), std::nullopt);
  EXPECT_EQ(readAll(file()), "\"satu\\ndua\"\n\"dari jendela lain\"\n\"tiga\"\n");
  EXPECT_EQ(LoadPromptHistory(root),
            (std::vector<std::string>{"satu\ndua", "dari jendela lain", "tiga"}));
  // Nothing is left behind by the atomic replacement (the folder's own
  // .gitignore aside).
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", file().filename()}));
}

TEST_F(HistoryFile, DamagedLinesAreSkipped) {
  // Besides text that is no JSON and an empty line, 42 is valid JSON but not a string, and the
  // last entry has no line feed after it.
  testsupport::WriteFile(file(), "\"baik\"\n{bukan json\n42\n\n\"juga baik\"");
  EXPECT_EQ(LoadPromptHistory(dir_.Path().string()),
            (std::vector<std::string>{"baik", "juga baik"}));
}

// A link planted by a cloned project is neither read nor written through.
TEST_F(HistoryFile, LinksAreNeverFollowed) {
  testsupport::TempDir outside;
  const fs::path target = outside.Path() / "secret";
  testsupport::WriteFile(target, "\"rahasia\"\n");
  fs::create_directories(file().parent_path());
  fs::create_symlink(target, file());
  const std::string root = dir_.Path().string();
  EXPECT_TRUE(LoadPromptHistory(root).empty());
  EXPECT_EQ(AppendPromptHistory(root, {"baru"}), std::nullopt);
  EXPECT_EQ(readAll(target), "\"rahasia\"\n");  // untouched
  EXPECT_FALSE(fs::is_symlink(file()));         // replaced by our own file

  testsupport::TempDir other;
  // Here the folder is the link, not the file in it. The append reports an error instead of
  // replacing the link, and no history file appears in the folder it points to.
  fs::create_symlink(outside.Path(), other.Path() / ".quovarine");
  EXPECT_TRUE(LoadPromptHistory(other.Path().string()).empty());
  EXPECT_NE(AppendPromptHistory(other.Path().string(), {"x"}), std::nullopt);
  EXPECT_FALSE(fs::exists(outside.Path() / "history"));
}

// Saves that overlap lose nothing, and one writer keeps the order prompts
// were sent in.
TEST_F(HistoryFile, PromptsSavedAtOnceAreAllKept) {
  const std::string root = dir_.Path().string();
  std::vector<std::thread> savers;
  // The threads finish in no fixed order, so only the number of entries is checked. A save that
  // replaced the file from a stale read would bring it below eight.
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([&root, i] { (void)AppendPromptHistory(root, {"p" + std::to_string(i)}); });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(LoadPromptHistory(root).size(), 8u);

  testsupport::TempDir other;
  PromptHistoryWriter writer(other.Path().string());
  std::vector<std::string> sent;
  std::vector<std::thread> flushes;
  for (int i = 0; i < 20; ++i) {
    // Queue is called on this thread in sending order while the flushes run in whatever order the
    // threads get. The order in the file therefore has to come from the queue.
    sent.push_back("q" + std::to_string(i));
    writer.Queue(sent.back());
    flushes.emplace_back([&writer] { (void)writer.Flush(); });
  }
  for (auto& t : flushes) t.join();
  EXPECT_EQ(writer.Flush(), std::nullopt);  // nothing left
  EXPECT_EQ(LoadPromptHistory(other.Path().string()), sent);
}

// In the interface: Ctrl+P and Ctrl+N walk the history while the arrows
// still scroll the transcript; a sent prompt is saved.
TEST_F(HistoryFile, RecallKeysInTheInterface) {
  const std::string root = dir_.Path().string();
  MainModel m = NewMainModel(nullptr, nullptr, root, "", qv::Map::object());
  m.Update(term::WindowSizeMsg{100, 30});
  // Stands in for the file load, so these two entries exist in memory only. That is why the file
  // holds just "draf" at the end.
  m.Update(HistoryLoadedMsg{{"lama satu", "lama dua\nbaris"}});
  m.Update(term::Runes("draf"));
  m.Update(term::Key(term::KeyType::kCtrlP));
  EXPECT_EQ(m.Prompt.Input.Value(), "lama dua\nbaris");
  m.Update(term::Key(term::KeyType::kUp));  // scrolls, recalls nothing
  EXPECT_EQ(m.Prompt.Input.Value(), "lama dua\nbaris");
  m.Update(term::Key(term::KeyType::kCtrlP));
  EXPECT_EQ(m.Prompt.Input.Value(), "lama satu");
  m.Update(term::Key(term::KeyType::kCtrlN));
  m.Update(term::Key(term::KeyType::kCtrlN));
  EXPECT_EQ(m.Prompt.Input.Value(), "draf");

  term::Cmd cmd = m.Update(term::Key(term::KeyType::kEnter));
  std::optional<term::Msg> saved;
  // Enter returns several commands together. The save is recognised by the message it yields,
  // because its place among them is not fixed here.
  for (const term::Cmd& child : cmd.Children()) {
    if (child.GetKind() != term::Cmd::Kind::kRun) continue;
    term::Msg msg = child.Run();
    if (msg.Is<HistorySavedMsg>()) saved = msg;
  }
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->As<HistorySavedMsg>()->Err);
  EXPECT_EQ(LoadPromptHistory(root), std::vector<std::string>{"draf"});
  EXPECT_EQ(m.History.Entries().back(), "draf");
}

}  // namespace
}  // namespace ui
