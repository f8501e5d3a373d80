#pragma once

#include <string_view>
#include <vector>

#include "term/cmd.h"

namespace ui {

class MainModel;

// One slash command: how it is typed, listed, picked from the pop-up, and run.
struct SlashCommand {
  // How a submitted line names the command.
  enum class Match {
    kExact,   // the whole line
    kWord,    // the name alone or followed by white space, then arguments
    kPrefix,  // any line starting with the name; the rest is the argument
  };
  // What picking it from the pop-up does.
  enum class OnPick {
    kRun,         // runs at once, by Enter or by number
    kRunOnEnter,  // runs by Enter; by number it only fills the line
    kFill,        // only fills the line
  };

  std::string_view Name;
  std::string_view Description;  // empty: not listed in the pop-up
  std::vector<std::string_view> Aliases;
  Match Matching = Match::kExact;
  OnPick Picked = OnPick::kFill;
  // Whether a submitted line shows as the user's entry before it runs.
  bool Echo = true;
  term::Cmd (MainModel::*Run)(std::string_view args) = nullptr;
  // It runs a turn of the agent, so while one runs it waits in the queue.
  bool StartsTurn = false;
};

// Every slash command, in the pop-up's order.
const std::vector<SlashCommand>& SlashCommands();

// The command a submitted line names, with its arguments; null for a prompt.
const SlashCommand* FindSlashCommand(std::string_view line, std::string_view* args);

}  // namespace ui
