// The html5lib tree-construction tests against the parser html_select uses, and against
// Debian's gumbo on the same cases for comparison: one test per file, the passes counted per
// parser. Both parsers run with scripting off, so "#script-on" cases are not run; neither runs
// scripts, so the files under scripted/ are not read.
#include <gtest/gtest.h>
#include <gumbo.h>
#include <myhtml/myhtml.h>
#include <myhtml/tree.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "html_parse.hpp"

// gumbo 0.10.1 leaks a few bytes on some inputs (noscript01); the leak checker is told so for
// this program only, and for nothing but gumbo.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgumbo.so\n"; }

namespace fs = std::filesystem;
using zelvik::host_ops::detail::FragmentContext;
using zelvik::host_ops::detail::parse_html;

namespace {

// One test case, filled by read_cases and given unchanged to run_myhtml and run_gumbo, so both
// parsers are judged on the same input and the same expected dump.
struct Case {
  std::string data;
  std::optional<std::string> fragment;  // the context element, as "svg path" or "td"
  bool script_on = false;
  std::string document;  // the expected dump, without its last newline
};

// Splits the whole file at its "#data" lines and cuts each block by searching for the section
// headings. A file that can't be read, or that doesn't begin with "#data", gives no cases; a block
// without "#errors" or "#document" is skipped and the rest are still read.
std::vector<Case> read_cases(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  std::vector<Case> out;
  const std::string head = "#data\n";
  if (text.rfind(head, 0) != 0) return out;
  std::size_t pos = head.size();
  while (pos < text.size()) {
    // The newline ahead of the heading is part of the match, so "#data" in the middle of a line
    // doesn't end a case. The match is 7 characters long, which is what pos skips below; for the
    // last block pos lands past the end and the loop stops.
    std::size_t next = text.find("\n#data\n", pos);
    if (next == std::string::npos) next = text.size();
    const std::string block = text.substr(pos, next - pos);
    pos = next + 7;
    Case c;
    const std::size_t errors = block.find("\n#errors\n");
    // Empty input can be written with no line at all between the headings. The block then starts
    // with "#errors", with no newline before it for the search above to find.
    if (block.rfind("#errors\n", 0) == 0) {
      c.data.clear();
    } else if (errors == std::string::npos) {
      continue;
    } else {
      c.data = block.substr(0, errors);
    }
    // Index of the '#' of "#errors" in either layout. Searching for "#document" from here keeps a
    // line of the input that looks like that heading from being taken for it.
    const std::size_t after = block.rfind("#errors\n", 0) == 0 ? 0 : errors + 1;
    const std::size_t doc = block.find("\n#document\n", after);
    if (doc == std::string::npos) continue;
    // The +1 keeps the newline before "#document", so a one-line section directly ahead of it,
    // such as "#script-on", still matches with a newline on both sides.
    const std::string meta = block.substr(after, doc - after + 1);
    if (auto at = meta.find("\n#document-fragment\n"); at != std::string::npos) {
      // 20 is the length of the heading with both its newlines. In
      // "#errors\n#document-fragment\ntd\n" the match is at 7, so the context starts at 27 and
      // runs to the next newline: "td".
      const std::size_t start = at + 20;
      c.fragment = meta.substr(start, meta.find('\n', start) - start);
    }
    c.script_on = meta.find("\n#script-on\n") != std::string::npos;
    // 11 is the length of "\n#document\n". The newlines at the end, among them the blank line
    // between cases, are then dropped because Dump ends its output without one.
    c.document = block.substr(doc + 11);
    while (!c.document.empty() && c.document.back() == '\n') c.document.pop_back();
    out.push_back(std::move(c));
  }
  return out;
}

// The dump of the format's README: one line a node, "| " and two spaces a level.
class Dump {
 public:
  // The newline goes before each line but the first, so the result can be compared with
  // Case::document as it is. Text that contains newlines is written raw, and its later lines get
  // no "| " prefix.
  void line(int depth, const std::string& text) {
    if (!out_.empty()) out_ += '\n';
    out_ += "| ";
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += text;
  }
  // Takes the list by value to sort it: the expected dumps list attributes by name, not in markup
  // order. Names come with their namespace prefix already on, so "xlink href" sorts under x.
  void attributes(int depth, std::vector<std::pair<std::string, std::string>> attrs) {
    std::sort(attrs.begin(), attrs.end());
    for (const auto& [name, value] : attrs) line(depth, name + "=\"" + value + "\"");
  }
  // Moves the text out, so call it once, when the dump is finished.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The identifiers are printed both or not at all: with only a system identifier "x", html gives
// <!DOCTYPE html "" "x">. An absent identifier and an empty one look the same here.
std::string doctype_line(const std::string& name, const std::string& pub, const std::string& sys) {
  std::string out = "<!DOCTYPE " + name;
  if (!pub.empty() || !sys.empty()) out += " \"" + pub + "\" \"" + sys + "\"";
  return out + ">";
}

// --- myhtml

std::string my_string(const char* p, std::size_t n) { return p ? std::string(p, n) : std::string(); }

// Used for element names and attribute names alike. The trailing space is part of the prefix, so
// callers can join it straight to the name; HTML and names in no namespace get nothing.
const char* my_prefix(myhtml_namespace_t ns) {
  switch (ns) {
    case MyHTML_NAMESPACE_SVG: return "svg ";
    case MyHTML_NAMESPACE_MATHML: return "math ";
    case MyHTML_NAMESPACE_XLINK: return "xlink ";
    case MyHTML_NAMESPACE_XML: return "xml ";
    case MyHTML_NAMESPACE_XMLNS: return "xmlns ";
    default: return "";
  }
}

// Writes the children of parent, not parent itself, and recurses for each element. Neighbouring
// text nodes are gathered into one line, since the expected dump shows a run of text as a single
// node.
void dump_myhtml(myhtml_tree_t* tree, myhtml_tree_node_t* parent, int depth, Dump& out) {
  std::string pending_text;
  // Kept apart from pending_text so that a text node with empty text still gives its line.
  bool has_text = false;
  auto flush = [&] {
    if (has_text) out.line(depth, "\"" + pending_text + "\"");
    pending_text.clear();
    has_text = false;
  };
  for (myhtml_tree_node_t* node = myhtml_node_child(parent); node; node = myhtml_node_next(node)) {
    std::size_t len = 0;
    if (node->tag_id == MyHTML_TAG__TEXT) {
      const char* t = myhtml_node_text(node, &len);
      pending_text += my_string(t, len);
      has_text = true;
      continue;
    }
    // Text gathered so far must come out before the node that ends the run, or the lines would be
    // out of order. The flush after the loop does the same for text that comes last.
    flush();
    if (node->tag_id == MyHTML_TAG__COMMENT) {
      const char* t = myhtml_node_text(node, &len);
      out.line(depth, "<!-- " + my_string(t, len) + " -->");
    } else if (node->tag_id == MyHTML_TAG__DOCTYPE) {
      // The doctype's parts are read from the tree, not from the node; the node only fixes where
      // the line goes. Each part may be null, which prints as empty.
      const auto& d = tree->doctype;
      out.line(depth, doctype_line(d.attr_name ? d.attr_name : "", d.attr_public ? d.attr_public : "",
                                   d.attr_system ? d.attr_system : ""));
    } else if (zelvik::host_ops::detail::is_element(node)) {
      const char* name = myhtml_tag_name_by_id(tree, node->tag_id, &len);
      out.line(depth, std::string("<") + my_prefix(node->ns) + my_string(name, len) + ">");
      std::vector<std::pair<std::string, std::string>> attrs;
      for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(node); a; a = myhtml_attribute_next(a)) {
        std::size_t kl = 0, vl = 0;
        const char* k = myhtml_attribute_key(a, &kl);
        const char* v = myhtml_attribute_value(a, &vl);
        attrs.emplace_back(my_prefix(myhtml_attribute_namespace(a)) + my_string(k, kl), my_string(v, vl));
      }
      out.attributes(depth + 1, std::move(attrs));
      // The format puts a template's children under a "content" line, one level deeper than other
      // children. The tree hangs them directly on the template node, so the line is made up here;
      // an SVG or MathML element called template gets none.
      if (node->tag_id == MyHTML_TAG_TEMPLATE && node->ns == MyHTML_NAMESPACE_HTML) {
        out.line(depth + 1, "content");
        dump_myhtml(tree, node, depth + 2, out);
      } else {
        dump_myhtml(tree, node, depth + 1, out);
      }
    }
  }
  flush();
}

// "svg path" gives path in the SVG namespace, "math mi" gives mi in MathML, and a bare "td" is
// HTML.
std::pair<std::string, myhtml_namespace_t> split_context(const std::string& context) {
  if (context.rfind("svg ", 0) == 0) return {context.substr(4), MyHTML_NAMESPACE_SVG};
  if (context.rfind("math ", 0) == 0) return {context.substr(5), MyHTML_NAMESPACE_MATHML};
  return {context, MyHTML_NAMESPACE_HTML};
}

// Gives nullopt when no tree can be had or the context's tag name is unknown; CountPasses counts
// that as a failure, not as a skipped case.
std::optional<std::string> run_myhtml(const Case& c) {
  std::optional<FragmentContext> context;
  if (c.fragment) {
    // Tag ids are the same in every tree; a scratch tree looks the name up.
    auto scratch = parse_html("");
    if (!scratch) return std::nullopt;
    const auto [name, ns] = split_context(*c.fragment);
    const myhtml_tag_id_t id = myhtml_tag_id_by_name(scratch->tree.get(), name.data(), name.size());
    if (id == MyHTML_TAG__UNDEF) return std::nullopt;
    context = FragmentContext{id, ns};
  }
  auto parsed = parse_html(c.data, context);
  if (!parsed) return std::nullopt;
  Dump out;
  myhtml_tree_node_t* root = parsed->document();
  // The dump of a fragment starts at depth 0 with the children of that html element. If there is
  // no such child, the dump stays empty.
  if (context) root = myhtml_node_child(root);  // the fragment's html element
  if (root) dump_myhtml(parsed->tree.get(), root, 0, out);
  return out.take();
}

// --- gumbo

std::string gumbo_tag_name(const GumboElement& e) {
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    // SVG names have their own letter case, such as foreignObject, which the lowercase tag table
    // would lose. The call gives null for names that need no change, and those go on to the
    // general rules below.
    if (const char* adjusted = gumbo_normalize_svg_tagname(&e.original_tag)) return adjusted;
  }
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  // An unknown tag has no name in gumbo's table, so it is cut from the source text. The call trims
  // the piece in place, hence the copy: <FOO bar> becomes FOO, and the loop then lowers the ASCII
  // letters to foo.
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return name;
}

// The counterpart of dump_myhtml, with the same layout for attributes and template content. Text
// nodes aren't joined here: each one gives its own line.
void dump_gumbo(const GumboVector& children, int depth, Dump& out) {
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* node = static_cast<const GumboNode*>(children.data[i]);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out.line(depth, std::string("\"") + node->v.text.text + "\"");
        break;
      case GUMBO_NODE_COMMENT:
        out.line(depth, std::string("<!-- ") + node->v.text.text + " -->");
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = node->v.element;
        const char* prefix = e.tag_namespace == GUMBO_NAMESPACE_SVG      ? "svg "
                             : e.tag_namespace == GUMBO_NAMESPACE_MATHML ? "math "
                                                                         : "";
        out.line(depth, std::string("<") + prefix + gumbo_tag_name(e) + ">");
        std::vector<std::pair<std::string, std::string>> attrs;
        for (unsigned a = 0; a < e.attributes.length; ++a) {
          const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[a]);
          const char* ns = attr->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK   ? "xlink "
                           : attr->attr_namespace == GUMBO_ATTR_NAMESPACE_XML   ? "xml "
                           : attr->attr_namespace == GUMBO_ATTR_NAMESPACE_XMLNS ? "xmlns "
                                                                                : "";
          attrs.emplace_back(ns + std::string(attr->name), attr->value);
        }
        out.attributes(depth + 1, std::move(attrs));
        if (node->type == GUMBO_NODE_TEMPLATE) {
          out.line(depth + 1, "content");
          dump_gumbo(e.children, depth + 2, out);
        } else {
          dump_gumbo(e.children, depth + 1, out);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Like run_myhtml, gives nullopt for an unknown context element, here because gumbo takes the
// context as a tag enum and not as a name.
std::optional<std::string> run_gumbo(const Case& c) {
  GumboOptions options = kGumboDefaultOptions;
  if (c.fragment) {
    const auto [name, ns] = split_context(*c.fragment);
    options.fragment_context = gumbo_tag_enum(name.c_str());
    if (options.fragment_context == GUMBO_TAG_UNKNOWN) return std::nullopt;
    options.fragment_namespace = ns == MyHTML_NAMESPACE_SVG      ? GUMBO_NAMESPACE_SVG
                                 : ns == MyHTML_NAMESPACE_MATHML ? GUMBO_NAMESPACE_MATHML
                                                                 : GUMBO_NAMESPACE_HTML;
  }
  GumboOutput* output = gumbo_parse_with_options(&options, c.data.data(), c.data.size());
  if (!output) return std::nullopt;
  Dump out;
  if (c.fragment) {
    // In a fragment parse the root is an html element wrapped around the result, so its children
    // are the top level.
    dump_gumbo(output->root->v.element.children, 0, out);
  } else {
    const GumboDocument& d = output->document->v.document;
    // gumbo keeps the doctype as fields of the document and not among its children, so it is
    // written first, by hand.
    if (d.has_doctype) out.line(0, doctype_line(d.name, d.public_identifier, d.system_identifier));
    dump_gumbo(d.children, 0, out);
  }
  // The dump holds copies of the strings, so the tree can go before take(). The options must be
  // the ones used for the parse, as they carry the deallocator.
  gumbo_destroy_output(&options, output);
  return out.take();
}

// --- the run

struct Counts {
  int cases = 0;
  int myhtml = 0;
  int gumbo = 0;
};

// Shared by the tests, which each store one entry, and by PrintTotals, which reads them all at the
// end. As a local static it is built on first use, whatever the order of initialization.
std::map<std::string, Counts>& totals() {
  static std::map<std::string, Counts> t;
  return t;
}

// The names of the .dat files without their extension, as test parameters. The error code makes a
// directory that can't be opened give an empty list instead of an exception.
std::vector<std::string> files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ZELVIK_HTML_TREE_DIR, ec))
    if (e.path().extension() == ".dat") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  // With no parameters there would be no tests and nothing would fail. This name leads to one
  // test, which stops at the check that its file exists.
  if (out.empty()) out.push_back("missing");
  return out;
}

// The cases myhtml gets wrong, per file (the README says which kinds): the figure may fall,
// never rise. Newer select and menu parsing, search, end tags p and br in foreign content, and
// fragments in foreign contexts, which html_select never parses.
const std::map<std::string, int> kKnownFailures = {
    {"adoption02", 1}, {"foreign-fragment", 13}, {"menuitem-element", 4},
    {"search-element", 2}, {"tests1", 2}, {"tests10", 4}, {"tests11", 1}, {"tests18", 2},
    {"tests26", 4}, {"tests4", 1}, {"tests7", 1}, {"tests9", 4}, {"tests_innerHTML_1", 2},
    {"webkit02", 22}};

class TreeConstruction : public testing::TestWithParam<std::string> {};

TEST_P(TreeConstruction, CountPasses) {
  const fs::path path = fs::path(ZELVIK_HTML_TREE_DIR) / (GetParam() + ".dat");
  ASSERT_TRUE(fs::exists(path)) << "conformance data not found: " << path;
  Counts counts;
  const bool verbose = std::getenv("ZELVIK_HTML_VERBOSE") != nullptr;
  for (const Case& c : read_cases(path)) {
    // Skipped before the count goes up, so these cases are neither passes nor failures.
    if (c.script_on) continue;
    ++counts.cases;
    const auto mine = run_myhtml(c);
    if (mine && *mine == c.document) {
      ++counts.myhtml;
    } else if (verbose) {
      std::printf("--- myhtml fails %s%s:\n%s\n--- want\n%s\n--- got\n%s\n", GetParam().c_str(),
                  c.fragment ? (" in " + *c.fragment).c_str() : "", c.data.c_str(),
                  c.document.c_str(), mine ? mine->c_str() : "(no tree)");
    }
    const auto theirs = run_gumbo(c);
    if (theirs && *theirs == c.document) ++counts.gumbo;
  }
  totals()[GetParam()] = counts;
  const auto known = kKnownFailures.find(GetParam());
  // A file without an entry in kKnownFailures may have no failures at all. For tests1, with 2
  // allowed, a third failing case fails the test. Only myhtml is held to a limit; gumbo's figure
  // is just reported.
  EXPECT_LE(counts.cases - counts.myhtml, known == kKnownFailures.end() ? 0 : known->second)
      << "run with ZELVIK_HTML_VERBOSE=1 to see the failing cases";
  RecordProperty("myhtml", counts.myhtml);
  RecordProperty("gumbo", counts.gumbo);
  RecordProperty("cases", counts.cases);
}

INSTANTIATE_TEST_SUITE_P(Html5lib, TreeConstruction, testing::ValuesIn(files()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, so foreign-fragment becomes foreign_fragment. The names must
                           // stay distinct: two files that differ only in punctuation would clash.
                           std::string n = i.param;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Prints the table once all tests have run. It lists the files whose tests got as far as storing
// their counts, so a filtered run shows, and sums, just those.
class PrintTotals : public testing::Environment {
 public:
  void TearDown() override {
    if (totals().empty()) return;
    Counts all;
    std::printf("%-40s %6s %7s %7s\n", "html5lib tree-construction", "cases", "myhtml", "gumbo");
    for (const auto& [file, c] : totals()) {
      std::printf("%-40s %6d %7d %7d\n", file.c_str(), c.cases, c.myhtml, c.gumbo);
      all.cases += c.cases;
      all.myhtml += c.myhtml;
      all.gumbo += c.gumbo;
    }
    std::printf("%-40s %6d %7d %7d\n", "all", all.cases, all.myhtml, all.gumbo);
  }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. googletest owns the object and deletes it.
const auto* const g_env = testing::AddGlobalTestEnvironment(new PrintTotals);

}  // namespace
