#pragma once
// Earlier prompts of this project, kept across runs, and the user's place in
// them while stepping back and forth.

#include <cstddef>
#include <mutex>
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

// Adds `prompts` to the file, in order, as PromptHistory::Add would, keeping
// what other runs in the same project added meanwhile. The file is replaced
// atomically.
std::optional<qv::Error> AppendPromptHistory(const std::string& projectRoot,
                                             const std::vector<std::string>& prompts);

// Sent prompts on their way to the history file. The interface queues each
// one as it is sent and a command writes the queue; whoever ends the program
// writes what is still queued, so a prompt sent just before quitting is kept.
class PromptHistoryWriter {
 public:
  explicit PromptHistoryWriter(std::string projectRoot) : root_(std::move(projectRoot)) {}
  void Queue(std::string prompt);
  // Writes everything queued; nothing when the queue is empty.
  std::optional<qv::Error> Flush();

 private:
  const std::string root_;
  // Held from taking the queue to writing it, so flushes write in order.
  std::mutex flushMu_;
  std::mutex queueMu_;
  std::vector<std::string> queued_;
};

}  // namespace ui
