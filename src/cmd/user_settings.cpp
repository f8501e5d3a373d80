/*
 * Works out where the settings file is and whether Markdown drawing is on. Each source gives yes,
 * no or no answer, and no answer passes the question on: first the environment, then the file,
 * then the default. The file is read afresh on each call and only as far as the one key needs,
 * without a full YAML parser.
 */
#include "cmd/user_settings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>

namespace cmd {
namespace {

namespace fs = std::filesystem;

// More than any settings file needs: a larger one is not read whole.
constexpr std::streamsize kMaxFile = 1 << 20;

// '\r' is among the blanks so that values in files with CRLF line ends still match.
std::string_view trim(std::string_view s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(" \t\r") - from + 1);
}

// Gives nullopt for a word it does not know, which lets the caller try its next source. With the
// blanks and quotes gone and the case lowered, "On" in quotes becomes on, hence true.
std::optional<bool> switchValue(std::string_view text) {
  text = trim(text);
  // The length check keeps a lone quote, which is both first and last character, from being
  // stripped as a pair.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "on" || lower == "true" || lower == "yes" || lower == "1") return true;
  if (lower == "off" || lower == "false" || lower == "no" || lower == "0") return false;
  return std::nullopt;
}

// The value of a top-level key of the file: JSON, or the YAML subset where a
// top-level key starts its line.
std::optional<bool> fileSwitch(const std::string& path, std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // The last read usually comes up short and fails, yet gcount still tells how much arrived. The
  // limit is 256 full chunks; what lies beyond it is ignored.
  while (text.size() < static_cast<size_t>(kMaxFile) && in.read(buf, sizeof buf).gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  if (trim(text).substr(0, 1) == "{") {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // The const operator[] below must not be used with an absent key, so this check has to come
    // first.
    if (!doc.is_object() || !doc.contains(key)) return std::nullopt;
    const nlohmann::json& value = doc[std::string(key)];
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return switchValue(value.get<std::string>());
    return std::nullopt;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Matching at the first column passes over indented keys, which belong to some other key.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string_view rest = trim(std::string_view(line).substr(key.size()));
    // Sorts out longer names that merely begin with the key, such as markdown_style.
    if (rest.empty() || rest.front() != ':') continue;
    rest.remove_prefix(1);
    // A comment starts at a '#' after a blank.
    for (size_t i = 0; i < rest.size(); ++i) {
      // "markdown: off # later" is cut to " off " and reads as false.
      if (rest[i] == '#' && (i == 0 || rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
        rest = rest.substr(0, i);
        break;
      }
    }
    // The first line with the key decides, even when its value is not understood.
    return switchValue(rest);
  }
  return std::nullopt;
}

}  // namespace

std::string SettingsFilePath(const std::string& flag, const GetEnv& getenv) {
  if (!flag.empty()) return flag;
  fs::path dir;
  if (const char* config = getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    dir = fs::path(config) / "quovarine";
  } else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') {
    dir = fs::path(home) / ".config" / "quovarine";
  } else {
    return {};
  }
  std::error_code ec;
  const fs::path file = dir / "config.yaml";
  // Once an absolute XDG_CONFIG_HOME chose the folder, a file missing there does not lead back to
  // HOME.
  return fs::is_regular_file(file, ec) ? file.string() : std::string();
}

bool MarkdownEnabled(const std::string& settingsFile, const GetEnv& getenv) {
  if (const char* env = getenv("QUOVARINE_MARKDOWN"); env != nullptr) {
    // A value such as "maybe" does not count as set and the file is asked.
    if (auto on = switchValue(env)) return *on;
  }
  if (!settingsFile.empty()) {
    if (auto on = fileSwitch(settingsFile, "markdown")) return *on;
  }
  return true;
}

}  // namespace cmd
