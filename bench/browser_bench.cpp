// Browser control on real headless Chromium: launch to the first page ready,
// and single actions on a local page with the fixed waits left out.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "browser/cdp/browser.h"
#include "browser/manager.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A local page with a form, links and buttons, like a small web app.
class LocalPage {
 public:
  LocalPage() {
    // mkdtemp writes the unique suffix over the six X's in place, so it needs the string's own
    // mutable buffer; with no folder there is no page to drive, so a failure ends the process.
    std::string pattern = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::ofstream out(dir_ / "page.html");
    out << "<!doctype html><meta charset='utf-8'><title>bench</title>"
           "<script>window.clicks = 0;</script><nav>";
    // The links point at fragments, so following one stays in the same document.
    for (int i = 0; i < 20; ++i) out << "<a href='#s" << i << "'>Bagian " << i << "</a> ";
    out << "</nav><form><input placeholder='Cari'><input type='email'><textarea></textarea>"
           "<select><option>Satu</option></select></form>";
    for (int i = 0; i < 30; ++i) {
      out << "<p>Paragraf " << i << " dengan sedikit teks.</p><button onclick='clicks++'>Tombol "
          << i << "</button>";
    }
  }
  // Passing an error_code keeps remove_all from throwing out of the destructor when a delete
  // fails.
  ~LocalPage() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Url() const { return "file://" + (dir_ / "page.html").string(); }

 private:
  fs::path dir_;
};

browser::Options noFixedWaits() {
  browser::Options options;
  options.NavigateSettle = std::chrono::milliseconds(0);
  options.ActionSettle = std::chrono::milliseconds(0);
  return options;
}

// An error marks the benchmark as skipped with the error's text, and false tells the caller to
// stop, since SkipWithError does not leave the loop by itself.
bool ok(const std::variant<qv::Map, qv::Error>& r, benchmark::State& state) {
  if (auto* e = std::get_if<qv::Error>(&r)) {
    state.SkipWithError(e->Text().c_str());
    return false;
  }
  return true;
}

// Launch, connect, open a blank page and apply the emulation: what the first
// action of a session waits for.
void BM_LaunchToFirstPageReady(benchmark::State& state) {
  cdp::LaunchOptions launch;
  launch.Executable = browser::FindBrowser(::getenv);
  cdp::Emulation emulation;
  emulation.UserAgent = "bench";
  emulation.AcceptLanguage = "en";
  for (auto _ : state) {
    auto browser = cdp::Browser::Launch(launch);
    if (auto* e = std::get_if<qv::Error>(&browser)) {
      state.SkipWithError(e->Text().c_str());
      break;
    }
    auto& b = std::get<std::unique_ptr<cdp::Browser>>(browser);
    auto page = b->NewPage("about:blank", emulation);
    if (auto* e = std::get_if<qv::Error>(&page)) {
      state.SkipWithError(e->Text().c_str());
      break;
    }
    // Teardown is kept out of the launch time. The page goes first, while the browser that made it
    // is still open.
    state.PauseTiming();
    std::get<std::unique_ptr<cdp::Page>>(page).reset();
    b->Close();
    state.ResumeTiming();
  }
}
// Real time is reported because the browser works in a process of its own, whose CPU time would
// not show in this one's.
BENCHMARK(BM_LaunchToFirstPageReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One action, repeated on one page of one browser.
void runAction(benchmark::State& state, const std::string& action, const json& args) {
  // Declared before the manager and so destroyed after it: the folder stays on disk for as long as
  // the manager exists.
  LocalPage page;
  browser::Manager bm(noFixedWaits());
  if (!ok(bm.Execute("navigate", {{"url", page.Url()}}), state)) return;
  // Runs once, outside the timing. The click benchmark passes a ref and takes no snapshot in its
  // loop, so this is the only one that precedes its clicks.
  if (!ok(bm.Execute("snapshot", json::object()), state)) return;
  for (auto _ : state) {
    if (!ok(bm.Execute(action, args), state)) break;
  }
  bm.Close();
}

void BM_Snapshot(benchmark::State& state) {
  runAction(state, "snapshot", json::object());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClickByRef(benchmark::State& state) {
  // The page holds 20 links, 4 form controls and 30 buttons, 54 in all; making it much smaller
  // could leave ref 40 with no element.
  runAction(state, "click", {{"ref", 40}});
}
BENCHMARK(BM_ClickByRef)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TypeBySelector(benchmark::State& state) {
  runAction(state, "type", {{"selector", "textarea"}, {"text", "halo"}});
}
BENCHMARK(BM_TypeBySelector)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Eval(benchmark::State& state) {
  runAction(state, "eval", {{"expression", "document.title"}});
}
BENCHMARK(BM_Eval)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Screenshot(benchmark::State& state) {
  runAction(state, "screenshot", json::object());
}
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
