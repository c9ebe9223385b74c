/*
 * Finds the elements of an HTML text that match a CSS selector list and returns their trimmed text
 * or the value of one attribute. A single depth-first pass over the tree does all the matching:
 * Walk keeps a stack of Frames with flags for the selector parts matched so far, and asks Matcher
 * about one compound on one element at a time. Text nodes are gathered in one shared string, and a
 * match records only its range there. After the walk the matches are sorted by creation number,
 * and only then turned into strings.
 */
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "html_parse.hpp"
#include "selector.hpp"
#include "zelvik/host_ops/extraction.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::host_ops {
namespace {

using detail::AttributeTest;
using detail::Combinator;
using detail::Compound;
using detail::creation_number;
using detail::is_element;
using detail::PseudoClass;
using detail::SelectorList;

// --- element facts --------------------------------------------------------------------------

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Only A to Z are folded, so the bytes of non-ASCII characters must be equal as they stand.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The view borrows the tree's memory and must not outlive it; a missing key reads as empty.
std::string_view attr_key(myhtml_tree_attr_t* attr) {
  std::size_t len = 0;
  const char* key = myhtml_attribute_key(attr, &len);
  return key ? std::string_view(key, len) : std::string_view();
}

std::string_view attr_value(myhtml_tree_attr_t* attr) {
  std::size_t len = 0;
  const char* value = myhtml_attribute_value(attr, &len);
  return value ? std::string_view(value, len) : std::string_view();
}

// myhtml keeps "xlink:href" on a foreign element as "href" in the XLink namespace; a caller
// asking for an attribute knows it by the name the markup gave it.
std::string_view attr_prefix(myhtml_tree_attr_t* attr) {
  switch (myhtml_attribute_namespace(attr)) {
    case MyHTML_NAMESPACE_XLINK: return "xlink";
    case MyHTML_NAMESPACE_XML: return "xml";
    // A plain "xmlns" has no prefix to restore, while "xmlns:xlink" is held under the key "xlink".
    case MyHTML_NAMESPACE_XMLNS: return attr_key(attr) == "xmlns" ? "" : "xmlns";
    default: return "";
  }
}

// Whether the markup gave the attribute this name, prefix included.
bool has_name(myhtml_tree_attr_t* attr, std::string_view name) {
  const std::string_view prefix = attr_prefix(attr);
  const std::string_view key = attr_key(attr);
  if (prefix.empty()) return key == name;
  // For "xlink:href" the sizes are 5 + 1 + 4 = 10 and the colon is at index 5. The size test comes
  // first because it keeps that index within the name.
  return name.size() == prefix.size() + 1 + key.size() && name[prefix.size()] == ':' &&
         name.substr(0, prefix.size()) == prefix && name.substr(prefix.size() + 1) == key;
}

// The attribute a selector names: a selector without a namespace prefix names an attribute in
// no namespace, so "[xlink\\:href]" finds an HTML element's "xlink:href" but not the
// XLink-namespaced href of a foreign element. Attribute names of HTML elements are lower-case
// already; selectors match them ignoring case.
myhtml_tree_attr_t* find_attribute(myhtml_tree_node_t* node, std::string_view name) {
  for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(node); a; a = myhtml_attribute_next(a)) {
    switch (myhtml_attribute_namespace(a)) {
      // Here continue moves the for loop on to the next attribute; a break would only leave the
      // switch and let a namespaced attribute match by its bare key.
      case MyHTML_NAMESPACE_XLINK: case MyHTML_NAMESPACE_XML: case MyHTML_NAMESPACE_XMLNS: continue;
      default: break;
    }
    if (ascii_iequal(attr_key(a), name)) return a;
  }
  return nullptr;
}

// The attributes of HTML elements whose values selectors compare ignoring ASCII case, unless
// the selector says "s"; sorted.
bool value_ignores_case(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "accept",   "accept-charset", "align",    "alink",    "axis",      "bgcolor",  "charset",
      "checked",  "clear",          "codetype", "color",    "compact",   "declare",  "defer",
      "dir",      "direction",      "disabled", "enctype",  "face",      "frame",    "hreflang",
      "http-equiv", "lang",         "language", "link",     "media",     "method",   "multiple",
      "nohref",   "noresize",       "noshade",  "nowrap",   "readonly",  "rel",      "rev",
      "rules",    "scope",          "scrolling", "selected", "shape",    "target",   "text",
      "type",     "valign",         "valuetype", "vlink"};
  static_assert(std::is_sorted(std::begin(kNames), std::end(kNames)));
  // The search compares exactly, so the name must be in lower case to be found.
  return std::binary_search(std::begin(kNames), std::end(kNames), name);
}

bool is_html_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Cuts the list at runs of white space and compares whole items: in " a  bc" the items are [1,2)
// and [4,6), so "bc" matches and "b" does not. White space at the end leaves an empty item, which
// is skipped.
bool contains_word(std::string_view list, std::string_view word, bool ignore_case) {
  if (word.empty()) return false;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_html_ws(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !is_html_ws(list[j])) ++j;
    const std::string_view item = list.substr(i, j - i);
    if (!item.empty() && (ignore_case ? ascii_iequal(item, word) : item == word)) return true;
    i = j;
  }
  return false;
}

bool attribute_matches(myhtml_tree_node_t* node, const AttributeTest& test) {
  myhtml_tree_attr_t* attr = find_attribute(node, test.name);
  if (!attr) return false;
  const std::string_view v = attr_value(attr);
  const std::string_view w = test.value;
  // An explicit case flag in the selector decides alone; the table of names counts only without
  // one, and only on HTML elements.
  const bool ci = test.value_case == AttributeTest::Case::Insensitive ||
                  (test.value_case == AttributeTest::Case::Default &&
                   node->ns == MyHTML_NAMESPACE_HTML && value_ignores_case(test.name));
  const auto eq = [ci](std::string_view a, std::string_view b) { return ci ? ascii_iequal(a, b) : a == b; };
  switch (test.op) {
    case AttributeTest::Op::Exists: return true;
    case AttributeTest::Op::Equals: return eq(v, w);
    case AttributeTest::Op::Includes:
      // A value with white space inside can equal no single word; an empty one passes this test
      // but is refused by contains_word.
      return std::none_of(w.begin(), w.end(), is_html_ws) && contains_word(v, w, ci);
    case AttributeTest::Op::DashMatch:
      // With w = "en", both "en" and "en-US" match, but "english" does not, as v[2] is "g". The
      // size test must come before v[w.size()] is read.
      return eq(v, w) || (v.size() > w.size() && v[w.size()] == '-' && eq(v.substr(0, w.size()), w));
    // An empty value would be a prefix of everything, so it is made to match nothing; the suffix
    // and substring tests do the same.
    case AttributeTest::Op::Prefix: return !w.empty() && v.size() >= w.size() && eq(v.substr(0, w.size()), w);
    case AttributeTest::Op::Suffix:
      return !w.empty() && v.size() >= w.size() && eq(v.substr(v.size() - w.size()), w);
    case AttributeTest::Op::Substring:
      if (w.empty() || v.size() < w.size()) return false;
      for (std::size_t i = 0; i + w.size() <= v.size(); ++i) {
        if (eq(v.substr(i, w.size()), w)) return true;
      }
      return false;
  }
  return false;
}

// Where an element stands among its parent's element children.
struct Position {
  std::int64_t index = 0;        // 1-based among element siblings
  std::int64_t count = 0;        // element siblings in all (when counted)
  std::int64_t type_index = 0;   // 1-based among siblings of its type
  std::int64_t type_count = 0;   // siblings of its type in all (when counted)
};

// Comments and zero-length text leave an element empty, but text made of white space alone does
// not.
bool is_empty_element(myhtml_tree_node_t* node) {
  for (myhtml_tree_node_t* c = myhtml_node_child(node); c; c = myhtml_node_next(c)) {
    if (is_element(c)) return false;
    if (c->tag_id == MyHTML_TAG__TEXT) {
      std::size_t len = 0;
      (void)myhtml_node_text(c, &len);
      if (len > 0) return false;
    }
  }
  return true;
}

// Tests a single compound against a single element and knows nothing of combinators, which Walk
// resolves first. It borrows the tree and the document node, so both must outlive it.
class Matcher {
 public:
  // A quirks-mode document matches ids and classes ignoring ASCII case.
  Matcher(myhtml_tree_t* tree, myhtml_tree_node_t* document, bool quirks)
      : tree_(tree), document_(document), quirks_(quirks) {}

  // The parts are joined by "and", and the first that fails ends the test; a compound with no
  // parts matches any element. The caller supplies pos, since finding it here would mean a scan of
  // the siblings for each test.
  bool compound(myhtml_tree_node_t* node, const Position& pos, const Compound& c) const {
    if (!c.type.empty()) {
      std::size_t len = 0;
      const char* name = myhtml_tag_name_by_id(tree_, node->tag_id, &len);
      if (!name || !ascii_iequal(std::string_view(name, len), c.type)) return false;
    }
    for (const std::string& id : c.ids) {
      myhtml_tree_attr_t* a = find_attribute(node, "id");
      if (!a || !(quirks_ ? ascii_iequal(attr_value(a), id) : attr_value(a) == id)) return false;
    }
    if (!c.classes.empty()) {
      myhtml_tree_attr_t* a = find_attribute(node, "class");
      if (!a) return false;
      for (const std::string& cls : c.classes) {
        if (!contains_word(attr_value(a), cls, quirks_)) return false;
      }
    }
    for (const AttributeTest& t : c.attributes) {
      if (!attribute_matches(node, t)) return false;
    }
    for (const PseudoClass& p : c.pseudos) {
      if (!pseudo(node, pos, p)) return false;
    }
    return true;
  }

 private:
  bool pseudo(myhtml_tree_node_t* node, const Position& pos, const PseudoClass& p) const {
    using K = PseudoClass::Kind;
    switch (p.kind) {
      case K::Root: return myhtml_node_parent(node) == document_;
      case K::Empty: return is_empty_element(node);
      case K::FirstChild: return pos.index == 1;
      // pos.count stays 0 unless the list sets uses_sibling_counts or uses_types, so the selector
      // parser must set one of them for any pseudo-class that reads it. The type fields likewise
      // need uses_types.
      case K::LastChild: return pos.index == pos.count;
      case K::OnlyChild: return pos.count == 1;
      case K::FirstOfType: return pos.type_index == 1;
      case K::LastOfType: return pos.type_index == pos.type_count;
      case K::OnlyOfType: return pos.type_count == 1;
      case K::NthChild: return p.nth.matches(pos.index);
      // Turns the index round to count from the end: the fourth of 5 children gives 5 - 4 + 1 = 2.
      case K::NthLastChild: return p.nth.matches(pos.count - pos.index + 1);
      case K::NthOfType: return p.nth.matches(pos.type_index);
      case K::NthLastOfType: return p.nth.matches(pos.type_count - pos.type_index + 1);
      case K::Not:
        // The negated compounds are tested on the same element at the same position, and one match
        // among them is enough to fail.
        return std::none_of(p.negated.begin(), p.negated.end(),
                            [&](const Compound& c) { return compound(node, pos, c); });
    }
    return false;
  }

  myhtml_tree_t* tree_;
  myhtml_tree_node_t* document_;
  bool quirks_;
};

// --- the walk -------------------------------------------------------------------------------

// Flags kept per compound of the flattened selector list.
constexpr std::uint8_t kSelf = 1;      // this element matches compounds 0..k with their combinators
constexpr std::uint8_t kAncestor = 2;  // this element or an ancestor does

// Sibling flags of a parent's children seen so far.
constexpr std::uint8_t kPrevious = 1;  // the previous element sibling has kSelf
constexpr std::uint8_t kEarlier = 2;   // some earlier element sibling has it

// The range is kept as offsets into Walk's text, because that string may move as it grows.
// text_end is filled in when the walk leaves the element.
struct Taken {
  std::size_t order;
  myhtml_tree_node_t* node;
  std::size_t text_begin;
  std::size_t text_end;
};

// The state of one node on the path from the document to the current element. A frame is used
// again for the next element at its depth, so reset must set every field afresh.
struct Frame {
  myhtml_tree_node_t* node = nullptr;
  myhtml_tree_node_t* next_child = nullptr;  // the child to visit next
  std::vector<std::uint8_t> self;            // flags of this element
  std::vector<std::uint8_t> children;        // sibling flags for its children
  std::int64_t child_index = 0;
  std::int64_t child_count = 0;
  std::unordered_map<myhtml_tag_id_t, std::pair<std::int64_t, std::int64_t>> types;  // seen, total
  // An index stays valid when the list reallocates, as a pointer would not; -1 means the element
  // did not match.
  std::ptrdiff_t taken = -1;                 // index into the result list
};

class Walk {
 public:
  Walk(myhtml_tree_t* tree, myhtml_tree_node_t* document, bool quirks, const SelectorList& list)
      : matcher_(tree, document, quirks), list_(list) {
    // Gives each compound of the list one slot in the flag vectors. For "a b, c > d > e" the
    // offsets are 0 and 2 and the width is 5.
    for (const auto& complex : list.selectors) {
      offsets_.push_back(width_);
      width_ += complex.compounds.size();
    }
  }

  // Uses its own stack instead of recursion, so nesting depth costs heap and not call stack. Frame
  // 0 is the document node; its self flags stay 0, so no combinator finds a match in it.
  void run(myhtml_tree_node_t* document) {
    stack_.resize(1);
    reset(stack_[0], document);
    std::size_t depth = 0;
    while (true) {
      Frame& top = stack_[depth];
      myhtml_tree_node_t* child = top.next_child;
      if (!child) {
        leave(depth);
        if (depth == 0) break;
        --depth;
        continue;
      }
      // Saved before going down, so that the walk resumes at the next sibling when it comes back
      // to this frame.
      top.next_child = myhtml_node_next(child);
      if (child->tag_id == MyHTML_TAG__TEXT) {
        std::size_t len = 0;
        const char* t = myhtml_node_text(child, &len);
        if (t) text_.append(t, len);
        continue;
      }
      if (!is_element(child)) continue;
      // Growing the stack may move the frames and leave top dangling, so both frames are looked up
      // again by index for enter.
      if (stack_.size() == depth + 1) stack_.emplace_back();
      enter(stack_[depth], stack_[depth + 1], child);
      ++depth;
    }
  }

  std::vector<Taken>& taken() { return taken_; }
  const std::string& text() const { return text_; }

 private:
  void reset(Frame& f, myhtml_tree_node_t* node) {
    f.node = node;
    f.next_child = myhtml_node_child(node);
    f.self.assign(width_, 0);
    f.children.assign(width_, 0);
    f.child_index = 0;
    f.child_count = 0;
    f.types.clear();
    f.taken = -1;
    // Counting takes an extra pass over the children, so it is done only for selectors that need
    // totals. It must precede the visit of the first child, whose position already depends on
    // them.
    if (list_.uses_sibling_counts || list_.uses_types) {
      for (myhtml_tree_node_t* c = f.next_child; c; c = myhtml_node_next(c)) {
        if (!is_element(c)) continue;
        ++f.child_count;
        if (list_.uses_types) ++f.types[c->tag_id].second;
      }
    }
  }

  // Works out which leading parts of each selector end at this element, using only the flags of
  // the parent and of earlier siblings. For "div > p", a div gets kSelf in slot 0; a p directly
  // inside it finds that flag and gets kSelf in slot 1, the last, so it is taken.
  void enter(Frame& parent, Frame& f, myhtml_tree_node_t* node) {
    reset(f, node);
    Position pos;
    pos.index = ++parent.child_index;
    pos.count = parent.child_count;
    if (list_.uses_types) {
      auto& t = parent.types[node->tag_id];
      pos.type_index = ++t.first;
      pos.type_count = t.second;
    }
    bool matched = false;
    for (std::size_t s = 0; s < list_.selectors.size(); ++s) {
      const auto& complex = list_.selectors[s];
      const std::size_t base = offsets_[s];
      for (std::size_t k = 0; k < complex.compounds.size(); ++k) {
        bool related = true;
        if (k > 0) {
          const std::size_t prev = base + k - 1;
          // The parent's self flags answer for ancestors: kAncestor covers the parent and all
          // above it, kSelf the parent alone. The children flags answer for siblings and are up to
          // date because leave has run for each earlier one.
          switch (complex.combinators[k - 1]) {
            case Combinator::Descendant: related = parent.self[prev] & kAncestor; break;
            case Combinator::Child: related = parent.self[prev] & kSelf; break;
            case Combinator::Adjacent: related = parent.children[prev] & kPrevious; break;
            case Combinator::Sibling: related = parent.children[prev] & kEarlier; break;
          }
        }
        // The combinator is checked first because it costs one flag test, while the compound may
        // compare many strings.
        const bool self = related && matcher_.compound(node, pos, complex.compounds[k]);
        // Passed down even when this element fails the compound, so "div p" still finds a p
        // several levels below the div.
        const std::uint8_t inherited = parent.self[base + k] & kAncestor;
        f.self[base + k] = static_cast<std::uint8_t>((self ? kSelf | kAncestor : 0) | inherited);
      }
      // kSelf in the last slot means the whole selector matched. A selector must have at least one
      // compound, or this index would point before its own slots.
      if (f.self[base + complex.compounds.size() - 1] & kSelf) matched = true;
    }
    // Taken once, however many selectors of the list it matches.
    if (matched) {
      f.taken = static_cast<std::ptrdiff_t>(taken_.size());
      taken_.push_back({creation_number(node), node, text_.size(), 0});
    }
  }

  // Text added between enter and leave is that of the element's descendants, so the range closes
  // here. For siblings, kPrevious is replaced each time but kEarlier sticks: after an h1 and then
  // a div, the h1 slot holds only kEarlier, so "h1 ~ p" can still match the next p and "h1 + p"
  // cannot. Text and comments do not come through here and so do not part two siblings.
  void leave(std::size_t depth) {
    Frame& f = stack_[depth];
    if (f.taken >= 0) taken_[static_cast<std::size_t>(f.taken)].text_end = text_.size();
    if (depth == 0) return;
    Frame& parent = stack_[depth - 1];
    for (std::size_t i = 0; i < width_; ++i) {
      const bool self = f.self[i] & kSelf;
      parent.children[i] = static_cast<std::uint8_t>((self ? kPrevious | kEarlier : 0) |
                                                     (parent.children[i] & kEarlier));
    }
  }

  Matcher matcher_;
  // Held by reference, so the list must outlive the walk.
  const SelectorList& list_;
  std::vector<std::size_t> offsets_;
  std::size_t width_ = 0;
  std::vector<Frame> stack_;
  std::vector<Taken> taken_;
  std::string text_;  // every text node of the document in tree order
};

}  // namespace

Result<std::vector<std::string>> html_select(std::string_view html, std::string_view selector,
                                             std::optional<std::string_view> attribute) {
  auto parsed = detail::parse_selector_list(selector);
  if (auto* error = std::get_if<std::string>(&parsed)) return HostOpError::invalid_selector(*error);
  const SelectorList& list = std::get<SelectorList>(parsed);

  // A browser decodes broken UTF-8 with replacement characters; so does this.
  std::string repaired;
  if (!support::is_valid_utf8(html)) {
    repaired = support::utf8_lossy(html);
    // The parsed tree refers to its input in place, so the repaired copy is declared before doc
    // and outlives it.
    html = repaired;
  }

  auto doc = detail::parse_html(html);
  // A parser that cannot be set up gives an empty result, not an error.
  if (!doc) return std::vector<std::string>{};
  myhtml_tree_t* tree = doc->tree.get();
  myhtml_tree_node_t* document = doc->document();
  Walk walk(tree, document, doc->quirks(), list);
  walk.run(document);
  auto& taken = walk.taken();
  // Tree order and creation order differ when the parser moves content: in "<table><div>" the div
  // is placed before the table but created after it, so the table comes first in the result.
  // Sorting has to wait until the walk is over, as the text ranges follow tree order.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Taken& a, const Taken& b) { return a.order < b.order; });

  std::vector<std::string> out;
  out.reserve(taken.size());
  const std::string& text = walk.text();
  for (const Taken& t : taken) {
    if (attribute) {
      // An element without the attribute adds nothing, so the result can be shorter than the list
      // of matches; an attribute with an empty value adds an empty string.
      for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(t.node); a; a = myhtml_attribute_next(a)) {
        if (has_name(a, *attribute)) {
          out.emplace_back(attr_value(a));
          break;
        }
      }
    } else {
      // Nested matches share the text: "<div>a<p>b</p></div>" gathers "ab", with 0 to 2 for the
      // div and 1 to 2 for the p.
      out.emplace_back(support::trim(std::string_view(text).substr(t.text_begin, t.text_end - t.text_begin)));
    }
  }
  return out;
}

}  // namespace zelvik::host_ops
