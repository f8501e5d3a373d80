#include "cmd/user_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace cmd {
namespace {

namespace fs = std::filesystem;

class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  GetEnv env(std::map<std::string, std::string> vars) {
    env_ = std::move(vars);
    return [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
  }

  fs::path dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(UserSettingsTest, TheMarkdownSwitchComesFromTheEnvironmentThenTheFile) {
  struct Case {
    const char* File;  // null: no file
    const char* Env;   // null: unset
    bool Want;
  };
  const Case cases[] = {
      {nullptr, nullptr, true},
      {"markdown: off\n", nullptr, false},
      {"backend: local   # a comment\nmarkdown: \"No\"  # plain text\n", nullptr, false},
      {"local:\n  markdown: off\n", nullptr, true},  // not a top-level key
      {"markdownx: off\n", nullptr, true},
      {"{\"markdown\": false}", nullptr, false},
      {"  {\"markdown\": \"on\"}", "OFF", false},
      {"markdown: off\n", "1", true},
      {"markdown: off\n", "maybe", false},  // a value that is neither leaves the file's
      {"markdown: sideways\n", nullptr, true},
      {"{\"markdown\": ", nullptr, true},  // broken JSON: the daemon reports it
  };
  for (const Case& c : cases) {
    const std::string path = c.File ? file("config.yaml", c.File) : std::string();
    std::map<std::string, std::string> vars;
    if (c.Env) vars["QUOVARINE_MARKDOWN"] = c.Env;
    EXPECT_EQ(c.Want, MarkdownEnabled(path, env(vars)))
        << (c.File ? c.File : "(no file)") << " with " << (c.Env ? c.Env : "(unset)");
  }
  EXPECT_TRUE(MarkdownEnabled((dir_ / "missing.yaml").string(), env({})));
}

TEST_F(UserSettingsTest, TheSettingsFileIsTheFlagsElseTheUsersOwnWhenItExists) {
  EXPECT_EQ("/some/where.yaml", SettingsFilePath("/some/where.yaml", env({})));
  EXPECT_EQ("", SettingsFilePath("", env({{"XDG_CONFIG_HOME", dir_.string()}})));
  const std::string own = file("xdg/quovarine/config.yaml", "markdown: on\n");
  EXPECT_EQ(own, SettingsFilePath("", env({{"XDG_CONFIG_HOME", (dir_ / "xdg").string()}})));
  const std::string home = file("home/.config/quovarine/config.yaml", "");
  EXPECT_EQ(home, SettingsFilePath("", env({{"HOME", (dir_ / "home").string()}})));
  // A relative XDG_CONFIG_HOME is not a place to read from.
  EXPECT_EQ(home, SettingsFilePath(
                      "", env({{"XDG_CONFIG_HOME", "xdg"}, {"HOME", (dir_ / "home").string()}})));
}

}  // namespace
}  // namespace cmd
