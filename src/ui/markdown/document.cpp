#include "ui/markdown/document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <array>
#include <cstring>
#include <mutex>

namespace ui::md {
namespace {

constexpr std::array<const char*, 4> kExtensions{"table", "strikethrough", "tasklist", "autolink"};

// The registry is process-wide and not safe to fill from two threads at once.
void registerExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace

Document::Document(std::string_view text) {
  registerExtensions();
  // A chat reply means its line breaks; the parser checks UTF-8 and puts
  // U+FFFD where the text is not.
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_HARDBREAKS | CMARK_OPT_VALIDATE_UTF8);
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  cmark_parser_feed(parser, text.data(), text.size());
  root_.reset(cmark_parser_finish(parser));
  cmark_parser_free(parser);
}

Ext ExtensionOf(cmark_node* node) {
  if (cmark_node_get_syntax_extension(node) == nullptr) return Ext::kCore;
  const char* type = cmark_node_get_type_string(node);
  if (type == nullptr) return Ext::kOther;
  if (std::strcmp(type, "table") == 0) return Ext::kTable;
  if (std::strcmp(type, "strikethrough") == 0) return Ext::kStrikethrough;
  return Ext::kOther;
}

bool IsTask(cmark_node* item, bool* checked) {
  cmark_syntax_extension* ext = cmark_node_get_syntax_extension(item);
  if (ext == nullptr || ext != cmark_find_syntax_extension("tasklist")) return false;
  *checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
  return true;
}

std::string_view Literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

}  // namespace ui::md
