#include "cmd/console_writer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <variant>

#include "cmd/console.h"
#include "common/error.h"
#include "term/markup.h"
#include "term/safe_text.h"
#include "ui/chat/transcript_lines.h"

namespace cmd {

ConsoleWriter::ConsoleWriter(const ConsoleStreams& io)
    : out_(io.Out),
      err_(io.Err),
      outProfile_(io.OutProfile),
      errProfile_(io.ErrProfile),
      watched_(io.OutTerminal),
      markdown_(io.OutTerminal && io.Markdown) {}

void ConsoleWriter::put(const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  // Flushed per event: one-shot output is often a pipe into a log that is
  // followed live.
  std::fflush(out_);
  lineOpen_ = text.back() != '\n';
}

void ConsoleWriter::freshLine() {
  if (transient_) {
    transient_ = false;
    put("\r\x1b[K");
    lineOpen_ = false;
    return;
  }
  if (lineOpen_) put("\n");
}

void ConsoleWriter::seal() {
  if (!replying_) return;
  replying_ = false;
  rows_ = ui::MarkdownRows();
  keptRows_ = 0;
  shown_.clear();
}

int ConsoleWriter::width() const {
  winsize size{};
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void ConsoleWriter::redraw(std::string_view more) {
  if (more.empty()) return;
  replying_ = true;
  const ui::MarkdownRows::Delta drawn = rows_.Append(more);
  // The rows from the first that may have changed on.
  std::vector<const ui::LogicalRow*> rows;
  for (const auto& row : drawn.Kept) rows.push_back(&row);
  for (const auto& row : drawn.Open) rows.push_back(&row);
  size_t keep = drawn.Restart ? 0 : std::min(keptRows_, shown_.size());
  // Rows that went away leave the cursor below the last row kept: that row
  // is drawn again, so the cursor ends on it.
  if (keep < shown_.size() && rows.empty() && keep > 0) {
    --keep;
    rows.push_back(&lastKept_);
  }
  int erase = 0;
  for (size_t i = keep; i < shown_.size(); ++i) erase += shown_[i];
  std::string text;
  // The cursor sits at the end of the last row drawn: a row that changed is
  // drawn again from its start, over what it was.
  bool first = shown_.empty();
  if (erase > 0) {
    if (erase > 1) text += "\x1b[" + std::to_string(erase - 1) + "A";
    text += "\r\x1b[J";
    first = true;
  }
  shown_.resize(keep);
  const int cols = width();
  for (const ui::LogicalRow* row : rows) {
    ui::TranscriptLines::Rows wrapped = ui::WrapRows({*row}, cols);
    if (wrapped.empty()) wrapped.emplace_back();
    shown_.push_back(static_cast<int>(wrapped.size()));
    for (const std::string& line : wrapped) {
      if (!first) text += "\r\n";
      text += line;
      first = false;
    }
  }
  keptRows_ = (drawn.Restart ? 0 : keptRows_) + drawn.Kept.size();
  if (!drawn.Kept.empty()) lastKept_ = drawn.Kept.back();
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  lineOpen_ = true;
}

void ConsoleWriter::Begin(const std::string& text) {
  seal();
  freshLine();
  put(text);
  ownLine_ = true;
}

void ConsoleWriter::Continue(const std::string& text) {
  put(text);
}

void ConsoleWriter::LineTyped() {
  // The Enter that ended the answer moved the cursor to a new line only
  // where the answer was typed on the terminal the output is drawn on.
  if (watched_) lineOpen_ = false;
}

void ConsoleWriter::Note(const std::string& text) {
  // On a terminal both streams share the screen: the note starts a line.
  if (watched_) {
    seal();
    freshLine();
  }
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
}

void ConsoleWriter::Finish() {
  seal();
  freshLine();
}

void ConsoleWriter::Show(const ipc::Event& event) {
  // Our own texts carry colour tags; what comes from the daemon is added as
  // plain text, so a tag in a model's reply or a file name stays text.
  auto out = [this] { return term::Markup(outProfile_); };
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ipc::McpWait>) {
          // An activity, as "mikir..." is: kept output gets it on standard
          // error, so that only the answer is there.
          if (!watched_) {
            Note(term::Markup(errProfile_).Plain(term::InertRow(e.Text())).Tagged("\n").Take());
            return;
          }
          Begin(out().Tagged("[dim]").Plain(term::InertRow(e.Text())).Tagged("[/dim]").Take());
          transient_ = true;
        } else if constexpr (std::is_same_v<E, ipc::ModelStart>) {
          if (!watched_) return;
          Begin(out().Tagged("[dim]mikir...[/dim]").Take());
          transient_ = true;
        } else if constexpr (std::is_same_v<E, ipc::ModelEnd>) {
          if (transient_) freshLine();  // no text came
          seal();
        } else if constexpr (std::is_same_v<E, ipc::Chunk>) {
          if (transient_ || ownLine_) {
            // The reply goes on below a tool line or a question.
            ownLine_ = false;
            seal();
            freshLine();
          }
          if (markdown_) {
            // Drawn inert by the Markdown renderer itself.
            redraw(e.Text);
          } else {
            put(out().Plain(e.Text).Take());
          }
        } else if constexpr (std::is_same_v<E, ipc::ToolStart>) {
          Begin(out()
                    .Tagged("  [bold cyan]⏺[/bold cyan] memanggil tool ")
                    .Plain(e.Name)
                    .Tagged("...")
                    .Take());
        } else if constexpr (std::is_same_v<E, ipc::ToolEnd>) {
          const qv::Map& result = e.Result;
          auto ok = result.is_object() ? result.find("ok") : result.end();
          if (result.is_object() && ok != result.end() && ok->is_boolean() && !ok->get<bool>()) {
            // Why it failed, when the result says; nothing is made up.
            auto err = result.find("error");
            if (err == result.end() || err->is_null()) {
              put(out().Tagged(" [red]✗[/red]").Take());
            } else {
              put(out().Tagged(" [red]✗ (").Plain(qv::FormatValue(*err)).Tagged(")[/red]").Take());
            }
          } else {
            put(out().Tagged(" [green]✓[/green]").Take());
          }
        } else if constexpr (std::is_same_v<E, ipc::ToolOutput>) {
          put(out().Tagged("\n  [dim]│[/dim] ").Plain(e.Line).Take());
        } else if constexpr (std::is_same_v<E, ipc::DaemonError>) {
          Note(term::Markup(errProfile_)
                   .Tagged("[red]Error: ")
                   .Plain(e.Message)
                   .Tagged("[/red]\n")
                   .Take());
        }
        // Retries are not shown.
      },
      event);
}

}  // namespace cmd
