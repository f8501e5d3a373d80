// The filters of outside text: whatever the bytes, what comes out is
// well-formed UTF-8 with no control in it but our colours, and filtering it
// again changes nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ipc/process.h"
#include "term/safe_text.h"

// Runs one input through five filters and holds each result to the same demands. The two in-place
// filters run under both values of lineFeeds; the other three return a new string. Each result
// passes CheckInert and must equal its own second pass. All but KeepOnlyColours must also leave no
// 0x1b byte, as a kept colour itself begins with one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const bool lineFeeds : {false, true}) {
    // Filtering edits the string in place, so it works on a copy and the untouched input goes
    // along with each check.
    std::string colours(in);
    term::KeepOnlyColours(colours, lineFeeds);
    fuzz::CheckInert(colours, lineFeeds, in);
    std::string again = colours;
    term::KeepOnlyColours(again, lineFeeds);
    fuzz::Check(again == colours, "KeepOnlyColours is idempotent", in);

    std::string text(in);
    term::KeepTextOnly(text, lineFeeds);
    fuzz::CheckInert(text, lineFeeds, in);
    fuzz::Check(text.find('\x1b') == std::string::npos, "KeepTextOnly leaves no escape", in);
    again = text;
    term::KeepTextOnly(again, lineFeeds);
    fuzz::Check(again == text, "KeepTextOnly is idempotent", in);
  }

  const std::string inert = term::InertText(in);
  // InertText is held to the lineFeeds = true rule, a row or an output line to the false one.
  fuzz::CheckInert(inert, true, in);
  fuzz::Check(inert.find('\x1b') == std::string::npos, "InertText leaves no escape", in);
  fuzz::Check(term::InertText(inert) == inert, "InertText is idempotent", in);

  const std::string row = term::InertRow(in);
  fuzz::CheckInert(row, false, in);
  fuzz::Check(row.find('\x1b') == std::string::npos, "InertRow leaves no escape", in);
  fuzz::Check(term::InertRow(row) == row, "InertRow is idempotent", in);

  const std::string line = ipc::CleanOutputLine(in);
  fuzz::CheckInert(line, false, in);
  fuzz::Check(line.find('\x1b') == std::string::npos, "CleanOutputLine leaves no escape", in);
  fuzz::Check(ipc::CleanOutputLine(line) == line, "CleanOutputLine is idempotent", in);
  return 0;
}
