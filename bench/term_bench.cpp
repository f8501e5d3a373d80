// Speed of the terminal layer: frame composition, frame diffing and input decoding.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/input.h"
#include "term/join.h"
#include "term/renderer.h"
#include "term/style.h"
#include "term/text.h"
#include "term/textarea.h"
#include "term/textinput.h"
#include "term/viewport.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 60;

// The transcript as a screen keeps it: laid out when it changes, not on every frame.
term::Viewport Transcript() {
  using term::Style;
  const auto user = Style().Foreground("#E2E8F0").PaddingLeft(4);
  const auto prefix = Style().Foreground("#38BDF8").Bold();
  std::string transcript;
  for (int i = 0; i < 40; ++i) {
    transcript += prefix.Render("❯ ") + "you\n";
    transcript += user.Render("message " + std::to_string(i) +
                              " with some words that make the line long enough to matter ⚡") +
                  "\n";
  }
  term::Viewport viewport(kWidth - 40, kHeight - 3);
  viewport.SetStyle(
      Style().Border(term::BorderKind::kRounded).BorderForeground("#1E1E2A").Padding(0, 1));
  viewport.SetContent(transcript);
  viewport.GotoBottom();
  return viewport;
}

// A full screen in the shape of a chat interface, built from scratch as a view function does: a
// framed sidebar of coloured lines beside the framed transcript window and an input box, every
// block bordered and padded.
std::string ComposeFrame(const term::Viewport& transcript, int variant) {
  using term::BorderKind;
  using term::Style;
  const auto label = Style().Foreground("#374151");
  const auto value = Style().Foreground("#CBD5E1").Bold();
  const auto ok = Style().Foreground("#34D399");
  std::string side;
  for (int i = 0; i < 20; ++i) {
    side += label.Render("section " + std::to_string(i)) + "\n";
    side += value.Render("value of row " + std::to_string(i + variant)) + "  " +
            ok.Render(std::to_string(i * 3) + "%") + "\n";
  }
  const auto sidebar = Style()
                           .Border(BorderKind::kRounded)
                           .BorderForeground("#1E1E2A")
                           .Padding(1, 2)
                           .Width(38)
                           .Height(kHeight - 2)
                           .Render(side);

  term::TextInput input;
  input.SetPrompt(" ❯ ");
  input.SetPromptStyle(Style().Foreground("#00E5FF").Bold());
  input.SetWidth(kWidth - 46);
  input.Focus();
  input.SetValue("draft prompt " + std::to_string(variant));
  input.CursorEnd();
  const auto input_box = Style()
                             .Border(BorderKind::kRounded)
                             .BorderForeground("#2A2A35")
                             .Padding(0, 1)
                             .Width(kWidth - 44)
                             .Render(input.View());

  return term::JoinHorizontal({sidebar, term::JoinVertical({transcript.View(), input_box})});
}

void BM_UnchangedFrameWritesNothing(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  const auto frame = ComposeFrame(Transcript(), 0);
  term::Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(frame);
  std::size_t written = 0;
  for (auto _ : state) {
    const auto bytes = renderer.Render(frame);
    written += bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_written"] = static_cast<double>(written);
}
BENCHMARK(BM_UnchangedFrameWritesNothing);

// Compose the frame and turn it into terminal bytes from a blank screen: the worst case per frame.
void BM_DrawStyledFrame(benchmark::State& state) {
  term::SetDefaultProfile(term::Profile::kTrueColor);
  const auto transcript = Transcript();
  int variant = 0;
  std::size_t bytes_out = 0;
  for (auto _ : state) {
    term::Renderer renderer;
    renderer.Resize(kWidth, kHeight);
    const auto bytes = renderer.Render(ComposeFrame(transcript, variant++ % 2));
    bytes_out = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes_out);
}
BENCHMARK(BM_DrawStyledFrame)->Unit(benchmark::kMicrosecond);

void BM_DecodeBracketedPaste1MiB(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20)) text += "pasted line of text with ünïcode ⚡ and more\r\n";
  text.resize(1u << 20);
  const std::string input = "\x1b[200~" + text + "\x1b[201~";
  constexpr std::size_t kRead = 65536;  // what one read of the terminal returns at most
  for (auto _ : state) {
    term::InputDecoder decoder;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < input.size(); i += kRead) {
      keys += decoder.Feed(std::string_view(input).substr(i, kRead)).size();
    }
    if (keys != 1) state.SkipWithError("paste did not decode as one message");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodeBracketedPaste1MiB)->Unit(benchmark::kMillisecond);

// A key press in the chat prompt holding a long multi-line draft, and the prompt drawn again. Each
// iteration presses the key and takes it back with Backspace, drawing after both, so the draft
// keeps its size: one key press and one View are half an iteration.
void KeyIntoLongDraft(benchmark::State& state, const term::KeyMsg& key) {
  std::string draft;
  for (int line = 0; draft.size() < 5000; ++line) {
    draft += "line " + std::to_string(line) +
             " of a long draft with words that wrap at the edge of the prompt, ünïcode ⚡\n";
  }
  draft.resize(5000);
  term::TextArea area;
  area.SetPrompt(" ❯ ");
  area.SetWidth(kWidth - 46);
  area.SetMaxHeight(8);
  area.Focus();
  area.SetValue(draft);
  area.SetCursor(2500);
  const auto back = term::Key(term::KeyType::kBackspace);
  for (auto _ : state) {
    area.Update(key);
    benchmark::DoNotOptimize(area.View());
    area.Update(back);
    benchmark::DoNotOptimize(area.View());
  }
  if (area.Value().size() != draft.size()) state.SkipWithError("the draft changed size");
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK_CAPTURE(KeyIntoLongDraft, type_character, term::Runes("x"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KeyIntoLongDraft, alt_enter,
                  term::KeyMsg{.Type = term::KeyType::kEnter, .Alt = true})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
