/*
 * Checks the text formats of ghost agents without starting a manager: shell quoting, the typed
 * command line, the permission prompt, timestamps, metadata and its file names, and an agent's
 * runtime and JSON. Most tests walk a table of inputs and exact results. Quoting and the command
 * line are also tried on real shells, because only a shell can show that a text survives its
 * parsing. The random texts come from fixed seeds, so a failure can be repeated.
 */
#include "ghost/format.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "ghost/manager.h"
#include "support/scripted_daemon.h"
#include "support/subprocess.h"

namespace {

using std::chrono::system_clock;
namespace fs = std::filesystem;

// Adds both parts before converting to the clock's own tick, so a negative second with positive
// nanoseconds works: at(-1, 500000000) is half a second before the epoch.
system_clock::time_point at(int64_t seconds, int64_t nanos = 0) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Steps through the text by the length each lead byte announces. A byte from 0x80 to 0xBF where a
// lead byte is due fails, and so does a sequence running past the end, such as a final 0xC3.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    i += n;
  }
  return true;
}

// Random byte strings, biased towards what shells and terminals treat specially.
std::vector<std::string> randomTexts(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  // Gives a number from 0 to n - 1; n must be at least 1, since n - 1 would wrap round at 0.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::vector<std::string> special = {"'",    "\"",   "\\",   "$",     "`",    "!",    "\n",
                                            "\r",   "\t",   "\x1b", "\x7f",  "\xff", "\xc3", "é",
                                            "🙂", "\\\n", "$(",   "'\\''", " ",    "-"};
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string t;
    // Long texts test the line splitting, mostly plain so that the shells
    // need not run printf thousands of times.
    bool isLong = pick(40) == 0;
    // About one text in 40 has 1500 to 4499 pieces, the others 0 to 29. A piece may be several
    // bytes, so the byte length can be greater.
    size_t len = isLong ? 1500 + pick(3000) : pick(30);
    size_t specialOneIn = isLong ? 300 : 3;
    for (size_t k = 0; k < len; ++k) {
      if (pick(specialOneIn) == 0) {
        t += pick(4) == 0 ? std::string(1, static_cast<char>(1 + pick(255)))  // any byte but NUL
                          : special[pick(special.size())];
      } else {
        // 0x20 plus 0 to 0x5e covers printable ASCII, from the space to the tilde.
        t += static_cast<char>(0x20 + pick(0x5f));
      }
    }
    texts.push_back(t);
  }
  return texts;
}

// Each quoted text, given to printf by a real shell reading a script, comes
// back byte for byte.
TEST(QuoteForShellTest, ShellsReadEveryTextBackUnchanged) {
  std::vector<std::string> texts = randomTexts(250, 7);
  texts.insert(texts.end(), {"", "'", "\n", std::string(2500, 'z'), "a\0b"});
  testsupport::TempDir dir;
  std::string script;
  // The text is an argument to %s, not part of the format, so printf leaves its percent signs and
  // backslashes alone. A NUL ends each one because no shell argument can hold that byte, while
  // line feeds occur within the texts.
  for (const auto& t : texts) script += "printf '%s\\0' " + ghost::QuoteForShell(t) + "\n";
  testsupport::WriteFile(dir.Path() / "script.sh", script);

  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    SCOPED_TRACE(shell);
    testsupport::RunOptions opts;
    opts.Argv = {shell, (dir.Path() / "script.sh").string()};
    testsupport::RunResult run = testsupport::Run(opts);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::vector<std::string> got;
    size_t start = 0;
    for (size_t i = 0; i < run.Out.size(); ++i) {
      if (run.Out[i] == '\0') {
        got.push_back(run.Out.substr(start, i - start));
        start = i + 1;
      }
    }
    // A fatal check, since the loop below indexes got by the positions of texts.
    ASSERT_EQ(got.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string want = texts[i];
      std::erase(want, '\0');
      ASSERT_EQ(got[i], want) << "text #" << i;
    }
  }
}

// What gets typed holds nothing a terminal or line editor acts on, and no
// line a terminal in canonical mode would cut.
TEST(QuoteForShellTest, TypedTextIsSafeForATerminal) {
  for (const auto& t : randomTexts(500, 11)) {
    std::string q = ghost::AgentCommandLine("quovarine", t, "/tmp/project/.qv-ghost-1.log");
    EXPECT_TRUE(validUtf8(q));
    size_t lineStart = 0;
    // Runs one step past the last byte so that a final line without a line feed is measured too.
    // The size test comes first and keeps q[i] from being read as a character there.
    for (size_t i = 0; i <= q.size(); ++i) {
      if (i == q.size() || q[i] == '\n') {
        ASSERT_LE(i - lineStart, ghost::kMaxTypedLine);
        lineStart = i + 1;
        continue;
      }
      unsigned char c = static_cast<unsigned char>(q[i]);
      // Line feeds were dealt with above, so any other control byte fails here; bytes from 0x80 up
      // pass as parts of UTF-8 characters.
      ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " at " << i;
    }
  }
}

TEST(AgentCommandLineTest, Form) {
  struct Case {
    // Exe goes into the line as it stands, so a caller must quote a path that needs it; Task and
    // Log are quoted by AgentCommandLine itself.
    std::string Exe, Task, Log, Want;
  };
  // The status line and the shell's exit come after the program.
  const std::string status = "; printf '\\n[selesai: status %d]\\n' \"$?\"; } 2>&1 | tee -a ";
  // An apostrophe closes the quotes, adds an escaped one and reopens them. A tab is typed as a
  // printf of octal 011, which is 9, so no control byte reaches the terminal. An empty task still
  // becomes '' and keeps --task supplied with a value.
  std::vector<Case> cases = {
      {"quovarine", "fix it", "/p/.qv-ghost-1.log",
       "{ quovarine --non-interactive --task 'fix it'" + status + "'/p/.qv-ghost-1.log'; exit"},
      {"./quovarine-cli", "it's", "/my project/.qv-ghost-2.log",
       "{ ./quovarine-cli --non-interactive --task 'it'\\''s'" + status +
           "'/my project/.qv-ghost-2.log'; exit"},
      {"quovarine", "", "/p/l",
       "{ quovarine --non-interactive --task ''" + status + "'/p/l'; exit"},
      {"quovarine", "a\tb", "/p/l",
       "{ quovarine --non-interactive --task 'a'\"$(printf '\\011')\"'b'" + status +
           "'/p/l'; exit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ghost::AgentCommandLine(c.Exe, c.Task, c.Log), c.Want);
  }
}

// The typed line run by real shells, standing in for the session's: the
// program's output and then its status reach the log and the terminal, and
// the shell ends with the line.
TEST(AgentCommandLineTest, ShellsWriteTheStatusAsTheLogsLastLineAndExit) {
  struct Case {
    std::string Program;  // the body of the stand-in program
    std::string Log;
  };
  // The status text starts with a line feed: after output that ended its line this shows as an
  // empty line, and after "no line feed" it merely ends that line. Status 143 is 128 plus 15, the
  // number of SIGTERM.
  const std::vector<Case> cases = {
      {"echo out; echo err >&2; exit 3", "out\nerr\n\n[selesai: status 3]\n"},
      {"printf 'no line feed'", "no line feed\n[selesai: status 0]\n"},
      {"exit 255", "\n[selesai: status 255]\n"},
      // The shell reports the signal on the group's standard error.
      {"kill -TERM $$", "Terminated\n\n[selesai: status 143]\n"},
  };
  testsupport::TempDir dir;
  // The space here and the apostrophe in the log's name make the line fail if either path loses
  // its quoting.
  const fs::path program = dir.Path() / "agent program";
  const fs::path log = dir.Path() / "it's a log";
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.Program);
      testsupport::WriteFile(program, "#!/bin/sh\n" + c.Program + "\n", true);
      testsupport::WriteFile(log, "");  // as the manager creates it before typing
      const std::string line =
          ghost::AgentCommandLine(ghost::QuoteForShell(program.string()), "task", log.string());
      testsupport::RunOptions opts;
      // If the line did not end the shell, "not reached" would show up in the output and break the
      // comparison with c.Log.
      opts.Argv = {shell, "-c", line + "\necho not reached"};
      testsupport::RunResult run = testsupport::Run(opts);
      // A bare exit passes on the status of the pipeline, which is that of tee, so the shell ends
      // with 0 even when the program ended with 3.
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      EXPECT_EQ(run.Out, c.Log);
      EXPECT_EQ(readFile(log), c.Log);
    }
  }
}

TEST(PermissionPromptTest, OnlyAtTheEndWithSpacesAfterIt) {
  struct Case {
    std::string Text;
    bool Want;
  };
  // The colon needs at least one space after it and then nothing but spaces; a tab, a line feed or
  // a typed answer closes the question. Letter case counts.
  const std::vector<Case> cases = {
      {"Izinkan? [Y/n]: ", true},
      {"  Izinkan? [Y/n]: ", true},
      {"log\n  Izinkan? [Y/n]:     ", true},
      {"Izinkan? [Y/n]:", false},
      {"Izinkan? [Y/n]: y", false},
      {"Izinkan? [Y/n]: \n", false},
      {"Izinkan? [Y/n]: \t", false},
      {"izinkan? [y/n]: ", false},
      {"Izinkan? [Y/n]:  Izinkan? [Y/n]: ", true},
      {"   ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ghost::EndsWithPermissionPrompt(c.Text), c.Want) << testing::PrintToString(c.Text);
  }
}

TEST(RFC3339Test, FormatsUTCWithWholeSeconds) {
  struct Case {
    system_clock::time_point T;
    std::string Want;
  };
  // Fractions are rounded down, also before 1970: half a second before the epoch prints as
  // 23:59:59, where cutting towards zero would give 00:00:00.
  std::vector<Case> cases = {
      {at(0), "1970-01-01T00:00:00Z"},          {at(1797302412, 999999999), "2026-12-15T02:40:12Z"},
      {at(951782400), "2000-02-29T00:00:00Z"},  {at(-1, 500000000), "1969-12-31T23:59:59Z"},
      {at(4102444799), "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(ghost::FormatRFC3339UTC(c.T), c.Want);
}

TEST(RFC3339Test, Parses) {
  struct Case {
    std::string Text;
    std::optional<system_clock::time_point> Want;
  };
  // The offset is subtracted to reach UTC: 09:40:12 less seven hours is 02:40:12, and 21:10:12
  // plus five and a half hours is 02:40:12 the next day. A tenth digit of the fraction is dropped.
  std::vector<Case> cases = {
      {"2026-12-15T02:40:12Z", at(1797302412)},
      {"2026-12-15T09:40:12+07:00", at(1797302412)},
      {"2026-12-14T21:10:12-05:30", at(1797302412)},
      {"2026-12-15T02:40:12.25Z", at(1797302412, 250000000)},
      {"2026-12-15T02:40:12.1234567891Z", at(1797302412, 123456789)},
      {"2000-02-29T00:00:00Z", at(951782400)},
      {"1969-12-31T23:59:59Z", at(-1)},
      {"", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"2026-12-15 02:40:12Z", std::nullopt},
      {"2026-12-15t02:40:12Z", std::nullopt},
      {"2026-12-15T02:40:12z", std::nullopt},
      {"2026-12-15T02:40:12", std::nullopt},
      {"2026-12-15T02:40:12.Z", std::nullopt},
      {"2026-12-15T02:40:12+0700", std::nullopt},
      {"2026-12-15T02:40:12+24:00", std::nullopt},
      {"2026-12-15T02:40:12Zjunk", std::nullopt},
      {"2026-13-15T02:40:12Z", std::nullopt},
      {"2026-02-29T02:40:12Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T23:60:00Z", std::nullopt},
      {"2026-12-15T23:59:60Z", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},  // before the clock's range
      {"9999-12-31T23:59:59Z", std::nullopt},  // after it
  };
  for (const auto& c : cases) EXPECT_EQ(ghost::ParseRFC3339(c.Text), c.Want) << c.Text;
}

TEST(MetadataTest, LineHoldsTheMembersInOrder) {
  struct Case {
    int64_t Id;
    std::string Task;
    std::string Want;
  };
  // Control characters are escaped, the check mark stays as UTF-8, and the lone 0xff becomes
  // U+FFFD, the bytes ef bf bd, so the line remains valid JSON.
  std::vector<Case> cases = {
      {1, "fix it", R"({"id":1,"task":"fix it","started_at":"2026-12-15T02:40:12Z"})"},
      {3, "say \"hi\"\\\n\t\x01 ✅",
       R"({"id":3,"task":"say \"hi\"\\\n\t\u0001 ✅","started_at":"2026-12-15T02:40:12Z"})"},
      {2, "bad \xff byte",
       R"({"id":2,"task":"bad )"
       "\xef\xbf\xbd"
       R"( byte","started_at":"2026-12-15T02:40:12Z"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ghost::MetadataLine(c.Id, c.Task, at(1797302412, 700000000)), c.Want);
  }
}

TEST(MetadataTest, Parses) {
  struct Case {
    std::string Text;
    std::optional<std::pair<std::string, std::string>> Want;  // task, started_at
  };
  // The id is not compared, yet its type decides: a string, a fraction, a boolean or a number
  // above the signed 64-bit range rejects the whole text. A null member counts as absent and reads
  // as empty, and unknown members are ignored.
  std::vector<Case> cases = {
      {R"({"id":1,"task":"t","started_at":"s"})", {{"t", "s"}}},
      {R"({"started_at":"s","task":"t","id":9,"extra":[1]})", {{"t", "s"}}},
      {R"({"task":"only"})", {{"only", ""}}},
      {R"({"id":null,"task":null,"started_at":null})", {{"", ""}}},
      {"{}", {{"", ""}}},
      {R"( {"id":-4,"task":"t"} )", {{"t", ""}}},
      {R"({"id":"1","task":"t"})", std::nullopt},
      {R"({"id":1.5,"task":"t"})", std::nullopt},
      {R"({"id":true})", std::nullopt},
      {R"({"id":18446744073709551615})", std::nullopt},
      {R"({"task":7})", std::nullopt},
      {R"({"started_at":20261215})", std::nullopt},
      {R"([{"task":"t"}])", std::nullopt},
      {R"("text")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {R"({"task":"t"} trailing)", std::nullopt},
      {R"({"task":"t")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ghost::ParseMetadata(c.Text);
    // Comparing presence first, and fatally, lets the lines below read c.Want whenever got holds a
    // value.
    ASSERT_EQ(got.has_value(), c.Want.has_value()) << c.Text;
    if (got) {
      EXPECT_EQ(got->Task, c.Want->first) << c.Text;
      EXPECT_EQ(got->StartedAt, c.Want->second) << c.Text;
    }
  }
}

TEST(MetadataTest, AgentNumberFromFileName) {
  struct Case {
    std::string Name;
    std::optional<int64_t> Want;
  };
  // One sign and leading zeros are accepted, so 007 gives 7 and the second dash in "--3" makes it
  // negative. A number one above INT64_MAX is refused, not wrapped.
  std::vector<Case> cases = {
      {".qv-ghost-1.json", 1},
      {".qv-ghost-42.json", 42},
      {".qv-ghost-007.json", 7},
      {".qv-ghost-+3.json", 3},
      {".qv-ghost--3.json", -3},
      {".qv-ghost-9223372036854775807.json", INT64_MAX},
      {".qv-ghost-9223372036854775808.json", std::nullopt},
      {".qv-ghost-.json", std::nullopt},
      {".qv-ghost-+.json", std::nullopt},
      {".qv-ghost-+-3.json", std::nullopt},
      {".qv-ghost-x.json", std::nullopt},
      {".qv-ghost-1x.json", std::nullopt},
      {".qv-ghost- 1.json", std::nullopt},
      {".qv-ghost-1.json.json", std::nullopt},
      {".qv-ghost-1.log", std::nullopt},
      {"qv-ghost-1.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ghost::AgentNumberFromMetadataName(c.Name), c.Want) << c.Name;
}

TEST(GhostAgentInfoTest, RuntimeCountsOnlyWhileRunning) {
  struct Case {
    std::string Status;
    double Want;
  };
  std::vector<Case> cases = {
      {"running", 2.5}, {"completed", 0}, {"killed", 0}, {"Running", 0}, {"", 0}};
  // Two and a half seconds after the start used below, hence 2.5 for "running"; the status must
  // match exactly, so "Running" counts as ended.
  system_clock::time_point now = at(1797302412, 500000000);
  for (const auto& c : cases) {
    ghost::GhostAgentInfo info{1, "t", c.Status, at(1797302410), "/p/.qv-ghost-1.log"};
    EXPECT_DOUBLE_EQ(info.Runtime(now), c.Want) << c.Status;
  }
}

TEST(GhostAgentInfoTest, JSONMembers) {
  ghost::GhostAgentInfo info{2, "t", "killed", at(1797302412), "/p/.qv-ghost-2.log"};
  // Compares parsed values, so member order and spacing do not matter here, unlike in the exact
  // text of MetadataLine.
  EXPECT_EQ(nlohmann::json(info), nlohmann::json::parse(R"({"id":2,"task":"t","status":"killed",
              "started_at":"2026-12-15T02:40:12Z","log_file":"/p/.qv-ghost-2.log"})"));
}

}  // namespace
