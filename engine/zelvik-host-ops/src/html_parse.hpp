// The HTML parser behind html_select: myhtml in single-thread mode, with each element numbered
// in the order the tree builder creates it and the work on deep documents bounded.
#pragma once

#include <myhtml/myhtml.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik::host_ops::detail {

struct MyhtmlFree {
  void operator()(myhtml_t* p) const { myhtml_destroy(p); }
  void operator()(myhtml_tree_t* p) const { myhtml_tree_destroy(p); }
};

struct ParsedHtml {
  // The text parsed when it differs from the caller's: myhtml reads its input in place.
  std::unique_ptr<const std::string> input;
  std::unique_ptr<myhtml_t, MyhtmlFree> parser;  // declared before the tree, which goes first
  std::unique_ptr<myhtml_tree_t, MyhtmlFree> tree;

  myhtml_tree_node_t* document() const { return myhtml_tree_get_document(tree.get()); }
  // Whether the document is in quirks mode (no doctype, or a doctype that asks for it).
  bool quirks() const;
};

// The element a fragment is parsed in, as the fragment parsing algorithm takes it.
struct FragmentContext {
  myhtml_tag_id_t tag;
  myhtml_namespace_t ns;
};

// A whole document, or the children of `context` when one is given; nothing when the parser
// cannot be set up. Invalid UTF-8 must have been repaired by the caller.
std::optional<ParsedHtml> parse_html(std::string_view html,
                                     std::optional<FragmentContext> context = std::nullopt);

bool is_element(const myhtml_tree_node_t* node);
// 1 for the first element the tree builder created, and so on.
std::size_t creation_number(myhtml_tree_node_t* node);

}  // namespace zelvik::host_ops::detail
