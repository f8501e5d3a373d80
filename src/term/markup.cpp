#include "term/markup.h"

#include <array>
#include <optional>
#include <utility>

#include "term/safe_text.h"

namespace term {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWords{{
    {"bold", "1"},
    {"dim", "2"},
    {"italic", "3"},
    {"underline", "4"},
    {"black", "30"},
    {"red", "31"},
    {"green", "32"},
    {"yellow", "33"},
    {"blue", "34"},
    {"magenta", "35"},
    {"cyan", "36"},
    {"white", "37"},
}};

// SGR parameters of a list of style words separated by spaces; nullopt when
// any word is not a style word (then the brackets are plain text). An empty
// list is valid only in a closing tag.
std::optional<std::string> styleParams(std::string_view words) {
  std::string params;
  size_t i = 0;
  while (i < words.size()) {
    if (words[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = words.find(' ', i);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(i, end - i);
    std::optional<std::string_view> code;
    for (const auto& [name, sgr] : kWords) {
      if (name == word) code = sgr;
    }
    if (!code) return std::nullopt;
    if (!params.empty()) params += ';';
    params += *code;
    i = end;
  }
  return params;
}

}  // namespace

Markup& Markup::Tagged(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('[', i);
    if (open == std::string_view::npos) {
      out_.append(text.substr(i));
      break;
    }
    out_.append(text.substr(i, open - i));
    size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) {
      out_.append(text.substr(open));
      break;
    }
    std::string_view inner = text.substr(open + 1, close - open - 1);
    const bool closing = !inner.empty() && inner.front() == '/';
    std::optional<std::string> params = styleParams(closing ? inner.substr(1) : inner);
    if (!params || (!closing && params->empty())) {
      // Not a tag: the opening bracket is text, and scanning goes on after it
      // so that "[[red]" still finds its tag.
      out_ += '[';
      i = open + 1;
      continue;
    }
    if (closing) {
      if (!open_.empty()) open_.pop_back();
    } else {
      open_.push_back(std::move(*params));
    }
    apply();
    i = close + 1;
  }
  return *this;
}

Markup& Markup::Plain(std::string_view text) {
  std::string safe(text);
  if (color_) {
    KeepOnlyColours(safe, true);
  } else {
    KeepTextOnly(safe, true);
  }
  out_ += safe;
  return *this;
}

std::string Markup::Take() {
  open_.clear();
  apply();
  return std::move(out_);
}

// Sets the attributes of every open tag, from a reset, so that closing an
// inner tag keeps the outer ones.
void Markup::apply() {
  if (!color_) return;
  if (styled_) out_ += "\x1b[0m";
  styled_ = !open_.empty();
  if (!styled_) return;
  out_ += "\x1b[";
  for (size_t k = 0; k < open_.size(); ++k) {
    if (k) out_ += ';';
    out_ += open_[k];
  }
  out_ += 'm';
}

std::string RenderMarkup(std::string_view tagged, Profile profile) {
  return Markup(profile).Tagged(tagged).Take();
}

}  // namespace term
