#pragma once
// A Markdown text parsed by cmark-gfm, with the extensions replies use.

#include <cmark-gfm.h>

#include <memory>
#include <string_view>

namespace ui::md {

// The tree of one text; freed with it.
class Document {
 public:
  explicit Document(std::string_view text);
  cmark_node* Root() const { return root_.get(); }

 private:
  struct Free {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
  };
  std::unique_ptr<cmark_node, Free> root_;
};

// The nodes the extensions add; kCore for the rest.
enum class Ext { kCore, kTable, kStrikethrough, kOther };
Ext ExtensionOf(cmark_node* node);

// Whether a list item is a task ("- [ ] …"), and whether it is checked.
bool IsTask(cmark_node* item, bool* checked);

// The text of a node's literal, or empty.
std::string_view Literal(cmark_node* node);

}  // namespace ui::md
