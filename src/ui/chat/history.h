#pragma once
// Earlier prompts of this project, kept across runs, and the user's place in
// them while stepping back and forth.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace ui {

class PromptHistory {
 public:
  static constexpr size_t kLimit = 1000;

  // Replaces the entries (oldest first), keeping the newest kLimit.
  void Load(std::vector<std::string> entries);
  // A sent prompt: not added when it repeats the newest entry. Ends stepping.
  void Add(const std::string& prompt);
  // One step back; the first step keeps `draft` to come back to. Nullopt at
  // the oldest entry.
  std::optional<std::string> Older(const std::string& draft);
  // One step forward; past the newest entry, the draft. Nullopt when not
  // stepping.
  std::optional<std::string> Newer();
  bool Stepping() const { return index_ < entries_.size(); }
  void StopStepping() { index_ = entries_.size(); }

  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  size_t index_ = 0;  // the entry shown; entries_.size() when not stepping
  std::string draft_;
};

// The history file of a project: one JSON string per line, oldest first. A
// missing file is an empty history; a damaged line is skipped.
std::vector<std::string> LoadPromptHistory(const std::string& projectRoot);

// Adds `prompt` to the file as PromptHistory::Add would, keeping what other
// runs in the same project added meanwhile. The file is replaced atomically.
std::optional<qv::Error> AppendPromptHistory(const std::string& projectRoot,
                                             const std::string& prompt);

}  // namespace ui
