// The state folder as the front end opens it: its .gitignore, and links
// planted in a cloned project.

#include "common/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// Each case gets a fresh temporary project, plants something, opens the state folder once and
// compares what holds the .gitignore name before and after. The file is created only where that
// name was free; a file, a link or a folder already there keeps its type.
TEST(StateDirTest, TheFolderKeepsItselfOutOfGit) {
  struct Case {
    std::string Name;
    // Runs before the folder is first opened, so `state` does not exist yet: a case that plants a
    // link has to create the folder itself.
    std::function<void(const fs::path& state, const fs::path& outside)> Plant;
    bool Written;  // our .gitignore ends up there
  };
  const std::vector<Case> cases = {
      {"a new folder", [](const fs::path&, const fs::path&) {}, true},
      {"a folder of an earlier version",
       [](const fs::path& state, const fs::path&) {
         testsupport::WriteFile(state / "history.jsonl", "\"halo\"\n");
       },
       true},
      {"the user's own file",
       [](const fs::path& state, const fs::path&) {
         testsupport::WriteFile(state / ".gitignore", "!history.jsonl\n");
       },
       false},
      {"a link to a file",
       [](const fs::path& state, const fs::path& outside) {
         fs::create_directories(state);
         fs::create_symlink(outside / "target", state / ".gitignore");
       },
       false},
      {"a dangling link",
       [](const fs::path& state, const fs::path& outside) {
         fs::create_directories(state);
         // The target does not exist, so a create that followed the link would make
         // outside/nothing; the check after the open looks for exactly that file.
         fs::create_symlink(outside / "nothing", state / ".gitignore");
       },
       false},
      {"a folder",
       [](const fs::path& state, const fs::path&) { fs::create_directories(state / ".gitignore"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    const fs::path root = dir.Path() / "project";
    const fs::path outside = dir.Path() / "outside";
    const fs::path state = root / ".quovarine";
    fs::create_directories(root);
    testsupport::WriteFile(outside / "target", "[core]\n");
    c.Plant(state, outside);
    // symlink_status does not follow links: a planted link, dangling or not, reports as a link
    // here, and replacing it with a regular file would change the type.
    const auto before = fs::symlink_status(state / ".gitignore").type();

    const int fd = qv::OpenStateDir(root.string());
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(fs::is_symlink(state));
    if (c.Written) {
      // The pattern matches every name in the folder, .gitignore included, so git lists neither.
      EXPECT_EQ(ghosttest::ReadFile(state / ".gitignore"), "*\n");
      struct stat st;
      ASSERT_EQ(::lstat((state / ".gitignore").c_str(), &st), 0);
      // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
      // sticky, so none of those three may be set either.
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    } else {
      EXPECT_EQ(fs::symlink_status(state / ".gitignore").type(), before);
    }
    // Had the open written through the planted link, this file would now hold the ignore pattern.
    EXPECT_EQ(ghosttest::ReadFile(outside / "target"), "[core]\n");
    EXPECT_FALSE(fs::exists(outside / "nothing"));
    // Nothing else is left behind: no half-written temporary file.
    for (const auto& e : fs::directory_iterator(state)) {
      // history.jsonl is allowed because one case plants it.
      EXPECT_TRUE(e.path().filename() == ".gitignore" || e.path().filename() == "history.jsonl")
          << e.path();
    }
  }
}

// The stages share one project and depend on their order: no folder at all, a linked state folder,
// a real one with a linked subfolder, then a real one with nothing in the way.
TEST(StateDirTest, LinksAreRefusedAndLookingCreatesNothing) {
  testsupport::TempDir dir;
  const fs::path root = dir.Path() / "project";
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  // With false as the last argument a missing folder gives -1 and is not created; the later calls
  // pass true.
  EXPECT_EQ(qv::OpenStateSubdir(root.string(), "ghosts", false), -1);
  EXPECT_FALSE(fs::exists(root / ".quovarine"));

  fs::create_symlink(outside, root / ".quovarine");
  EXPECT_EQ(qv::OpenStateDir(root.string()), -1);
  EXPECT_EQ(qv::OpenStateSubdir(root.string(), "ghosts", true), -1);
  EXPECT_TRUE(fs::is_empty(outside));

  // Removes the link itself, not the folder it points to, so `outside` can serve as the target of
  // the next link.
  fs::remove(root / ".quovarine");
  fs::create_directories(root / ".quovarine");
  fs::create_symlink(outside, root / ".quovarine" / "ghosts");
  EXPECT_EQ(qv::OpenStateSubdir(root.string(), "ghosts", true), -1);
  EXPECT_TRUE(fs::is_empty(outside));

  fs::remove(root / ".quovarine" / "ghosts");
  const int fd = qv::OpenStateSubdir(root.string(), "ghosts", true);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / ".quovarine" / "ghosts")));
  // The folder was recreated bare above and only OpenStateSubdir has run since, so opening a
  // subfolder also writes the ignore file of its parent.
  EXPECT_EQ(ghosttest::ReadFile(root / ".quovarine" / ".gitignore"), "*\n");
}

}  // namespace
