#pragma once
// The settings the front end reads itself from the user's settings file and
// the environment; the daemon reads the rest of the same file.

#include <functional>
#include <string>

namespace cmd {

using GetEnv = std::function<const char*(const char*)>;

// The settings file: the one --config names, else the user's own
// $XDG_CONFIG_HOME/quovarine/config.yaml (or $HOME/.config/…) when it
// exists; empty when there is none.
std::string SettingsFilePath(const std::string& flag, const GetEnv& getenv);

// Whether replies are drawn as Markdown: QUOVARINE_MARKDOWN when it is set to
// on/off (true/false, yes/no, 1/0), else the file's top-level `markdown`
// key, else on. A file that cannot be read leaves it on; the daemon reports
// what is wrong with the file.
bool MarkdownEnabled(const std::string& settingsFile, const GetEnv& getenv);

}  // namespace cmd
