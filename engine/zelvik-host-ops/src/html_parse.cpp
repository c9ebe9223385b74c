#include "html_parse.hpp"

#include <myhtml/callback.h>
#include <myhtml/charef.h>
#include <myhtml/tree.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "zelvik/support/text.hpp"

namespace zelvik::host_ops::detail {
namespace {

// myhtml's tree builder walks the whole stack of open elements for many start tags, so its
// work grows with the square of the nesting depth. Browsers cap their tree's depth at 512 and
// put deeper elements beside the last one at the bound; so does this, by closing the current
// element before a start tag that would go deeper. Elements the tree builder must find open
// (tables, templates, select, scope markers) are never closed early: past kHardLimit the rest
// of the input is dropped, as the end of the file.
constexpr std::size_t kMaxOpenElements = 512;
constexpr std::size_t kHardLimit = 640;
// Slices end before a "<", so that no cut falls inside a tag: myhtml misreads an end tag
// whose name is split between two chunks.
constexpr std::size_t kSlice = 32 * 1024;

struct ParseState {
  std::string_view html;
  std::size_t created = 0;
  bool doctype_pending = false;
  // myhtml stores a missing system identifier as an empty one; the token still tells them apart.
  bool doctype_has_system = false;
  std::vector<myhtml_tree_node_t*> raw_text;  // elements whose text must not decode references
};

bool is_html(const myhtml_tree_node_t* node, std::initializer_list<myhtml_tag_id_t> tags) {
  return node->ns == MyHTML_NAMESPACE_HTML &&
         std::find(tags.begin(), tags.end(), node->tag_id) != tags.end();
}

bool is_void(myhtml_tag_id_t tag) {
  static constexpr myhtml_tag_id_t kVoid[] = {
      MyHTML_TAG_AREA,  MyHTML_TAG_BASE,   MyHTML_TAG_BR,    MyHTML_TAG_COL,    MyHTML_TAG_EMBED,
      MyHTML_TAG_HR,    MyHTML_TAG_IMG,    MyHTML_TAG_INPUT, MyHTML_TAG_KEYGEN, MyHTML_TAG_LINK,
      MyHTML_TAG_META,  MyHTML_TAG_PARAM,  MyHTML_TAG_SOURCE, MyHTML_TAG_TRACK, MyHTML_TAG_WBR};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

bool keeps_open(const myhtml_tree_node_t* node) {
  return is_html(node, {MyHTML_TAG_HTML, MyHTML_TAG_HEAD, MyHTML_TAG_BODY, MyHTML_TAG_FRAMESET,
                        MyHTML_TAG_TABLE, MyHTML_TAG_TBODY, MyHTML_TAG_THEAD, MyHTML_TAG_TFOOT,
                        MyHTML_TAG_TR, MyHTML_TAG_TD, MyHTML_TAG_TH, MyHTML_TAG_CAPTION,
                        MyHTML_TAG_COLGROUP, MyHTML_TAG_SELECT, MyHTML_TAG_TEMPLATE,
                        MyHTML_TAG_APPLET, MyHTML_TAG_OBJECT, MyHTML_TAG_MARQUEE});
}

// --- quirks mode: myhtml misses some of the doctypes that ask for it

bool iequal_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         support::ascii_lower(text.substr(0, prefix.size())) == support::ascii_lower(prefix);
}

bool quirks_doctype(const myhtml_tree_doctype_t& d, bool has_system) {
  static constexpr std::string_view kPublicPrefixes[] = {
      "+//Silmaril//dtd html Pro v0r11 19970101//",
      "-//AS//DTD HTML 3.0 asWedit + extensions//",
      "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
      "-//IETF//DTD HTML 2.0 Level 1//",
      "-//IETF//DTD HTML 2.0 Level 2//",
      "-//IETF//DTD HTML 2.0 Strict Level 1//",
      "-//IETF//DTD HTML 2.0 Strict Level 2//",
      "-//IETF//DTD HTML 2.0 Strict//",
      "-//IETF//DTD HTML 2.0//",
      "-//IETF//DTD HTML 2.1E//",
      "-//IETF//DTD HTML 3.0//",
      "-//IETF//DTD HTML 3.2 Final//",
      "-//IETF//DTD HTML 3.2//",
      "-//IETF//DTD HTML 3//",
      "-//IETF//DTD HTML Level 0//",
      "-//IETF//DTD HTML Level 1//",
      "-//IETF//DTD HTML Level 2//",
      "-//IETF//DTD HTML Level 3//",
      "-//IETF//DTD HTML Strict Level 0//",
      "-//IETF//DTD HTML Strict Level 1//",
      "-//IETF//DTD HTML Strict Level 2//",
      "-//IETF//DTD HTML Strict Level 3//",
      "-//IETF//DTD HTML Strict//",
      "-//IETF//DTD HTML//",
      "-//Metrius//DTD Metrius Presentational//",
      "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
      "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
      "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
      "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
      "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
      "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
      "-//Netscape Comm. Corp.//DTD HTML//",
      "-//Netscape Comm. Corp.//DTD Strict HTML//",
      "-//O'Reilly and Associates//DTD HTML 2.0//",
      "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
      "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
      "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
      "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
      "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
      "-//Spyglass//DTD HTML 2.0 Extended//",
      "-//Sun Microsystems Corp.//DTD HotJava HTML//",
      "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
      "-//W3C//DTD HTML 3 1995-03-24//",
      "-//W3C//DTD HTML 3.2 Draft//",
      "-//W3C//DTD HTML 3.2 Final//",
      "-//W3C//DTD HTML 3.2//",
      "-//W3C//DTD HTML 3.2S Draft//",
      "-//W3C//DTD HTML 4.0 Frameset//",
      "-//W3C//DTD HTML 4.0 Transitional//",
      "-//W3C//DTD HTML Experimental 19960712//",
      "-//W3C//DTD HTML Experimental 970421//",
      "-//W3C//DTD W3 HTML//",
      "-//W3O//DTD W3 HTML 3.0//",
      "-//WebTechs//DTD Mozilla HTML 2.0//",
      "-//WebTechs//DTD Mozilla HTML//",
  };
  if (!d.attr_name || support::ascii_lower(d.attr_name) != "html") return true;
  const std::string pub = d.attr_public ? support::ascii_lower(d.attr_public) : std::string();
  const std::string sys = d.attr_system ? support::ascii_lower(d.attr_system) : std::string();
  if (pub == "-//w3o//dtd w3 html strict 3.0//en//" || pub == "-/w3c/dtd html 4.0 transitional/en" ||
      pub == "html" || sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") {
    return true;
  }
  for (std::string_view prefix : kPublicPrefixes) {
    if (iequal_prefix(pub, prefix)) return true;
  }
  return !has_system && (iequal_prefix(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                            iequal_prefix(pub, "-//W3C//DTD HTML 4.01 Transitional//"));
}

// --- character references in attribute values: myhtml reads "&notin" as "¬" and drops the rest

// The code points of the windows-1252 bytes 0x80 to 0x9F, which numeric references name.
constexpr std::array<char32_t, 32> kC1 = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// A numeric reference after "&#"; returns the characters consumed, 0 when there are no digits.
std::size_t numeric_reference(std::string_view s, std::string& out) {
  const bool hex = !s.empty() && (s[0] | 0x20) == 'x';
  std::size_t i = hex ? 1 : 0;
  const std::size_t digits_begin = i;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const int d = hex ? hex_value(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  }
  if (i == digits_begin) return 0;
  if (i < s.size() && s[i] == ';') ++i;
  char32_t cp = value;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  else if (cp >= 0x80 && cp <= 0x9F) cp = kC1[cp - 0x80];
  support::append_utf8(out, cp);
  return i;
}

// The longest named reference at the start of `s` (after "&"): its length, 0 when none.
std::size_t named_reference(std::string_view s, const charef_entry_t** entry) {
  std::size_t size = 0;
  while (size < s.size() && size < 40 && (is_alnum(s[size]) || s[size] == ';')) {
    if (s[size++] == ';') break;
  }
  for (; size > 0; --size) {
    std::size_t offset = 0, data_size = 0;
    const charef_entry_t* e = myhtml_charef_find(s.data(), &offset, size, &data_size);
    if (e && offset == size && e->codepoints_len > 0) {
      *entry = e;
      return size;
    }
  }
  return 0;
}

// Source text as the tokenizer reads it: newlines normalized, NUL as U+FFFD.
std::string preprocessed(std::string_view raw) {
  std::string text = support::normalize_newlines(raw);
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, "\xEF\xBF\xBD");
  }
  return text;
}

// The value of an attribute from its preprocessed source text, by the tokenizer's rules for
// references in attribute values.
std::string decode_attribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::string_view rest = raw.substr(i + 1);
    if (!rest.empty() && rest[0] == '#') {
      const std::size_t used = numeric_reference(rest.substr(1), out);
      if (used == 0) {
        out += '&';
        ++i;
      } else {
        i += 2 + used;
      }
      continue;
    }
    const charef_entry_t* entry = nullptr;
    const std::size_t used = named_reference(rest, &entry);
    // A legacy name without ";" followed by "=" or a letter or digit stays text in a value.
    const bool stays = used > 0 && rest[used - 1] != ';' && used < rest.size() &&
                       (rest[used] == '=' || is_alnum(rest[used]));
    if (used == 0 || stays) {
      out.append(raw.substr(i, 1 + used));
    } else {
      for (std::size_t k = 0; k < entry->codepoints_len; ++k) {
        support::append_utf8(out, static_cast<char32_t>(entry->codepoints[k]));
      }
    }
    i += 1 + used;
  }
  return out;
}

std::string_view source(const ParseState& state, std::size_t begin, std::size_t length) {
  if (begin > state.html.size() || length > state.html.size() - begin) return {};
  return state.html.substr(begin, length);
}

// Decodes the values of a token's attributes again from their source text. Only a token the
// tokenizer made has source positions: the copies of a formatting element that the tree builder
// makes get neither positions nor, for an empty value, a string buffer, and they copy the
// values already decoded here.
void repair_attributes(const ParseState& state, myhtml_token_node_t* token) {
  for (myhtml_token_attr_t* a = token->attr_first; a; a = a->next) {
    const std::string_view raw = source(state, a->raw_value_begin, a->raw_value_length);
    if (raw.find('&') == std::string_view::npos) continue;
    const std::string value = decode_attribute(preprocessed(raw));
    mycore_string_clean(&a->value);
    mycore_string_append(&a->value, value.data(), value.size());
  }
}

// Raw text elements hold their source text as it stands; after a stray end tag inside one,
// myhtml decodes references in the rest.
void repair_raw_text(const ParseState& state) {
  for (myhtml_tree_node_t* element : state.raw_text) {
    for (myhtml_tree_node_t* c = myhtml_node_child(element); c; c = myhtml_node_next(c)) {
      if (c->tag_id != MyHTML_TAG__TEXT || !c->token) continue;
      const std::string_view raw = source(state, c->token->raw_begin, c->token->raw_length);
      if (raw.find('&') == std::string_view::npos) continue;
      const std::string text = preprocessed(raw);
      myhtml_node_text_set(c, text.data(), text.size(), MyENCODING_UTF_8);
    }
  }
}

// --- callbacks

// Numbers elements in the order the tree builder inserts them for the first time: a moved or
// foster-parented element keeps the number of its first insertion.
void on_insert(myhtml_tree_t*, myhtml_tree_node_t* node, void* ctx) {
  if (!is_element(node) || myhtml_node_get_data(node) != nullptr) return;
  auto* state = static_cast<ParseState*>(ctx);
  myhtml_node_set_data(node, reinterpret_cast<void*>(++state->created));
  if (is_html(node, {MyHTML_TAG_STYLE, MyHTML_TAG_XMP, MyHTML_TAG_IFRAME, MyHTML_TAG_NOEMBED,
                     MyHTML_TAG_NOFRAMES})) {
    state->raw_text.push_back(node);
  }
}

void* before_token(myhtml_tree_t* tree, myhtml_token_node_t* token, void* ctx) {
  auto* state = static_cast<ParseState*>(ctx);
  if (state->doctype_pending) {
    state->doctype_pending = false;
    if (quirks_doctype(tree->doctype, state->doctype_has_system)) tree->compat_mode = MyHTML_TREE_COMPAT_MODE_QUIRKS;
  }
  if (token->tag_id == MyHTML_TAG__DOCTYPE) {
    state->doctype_pending = tree->insert_mode == MyHTML_INSERTION_MODE_INITIAL;
    // The token's fields: name, keyword, first identifier, and the system one after a public one.
    std::size_t fields = 0;
    for (myhtml_token_attr_t* a = token->attr_first; a; a = a->next) ++fields;
    state->doctype_has_system = fields >= 4;
    return ctx;
  }
  if ((token->type & MyHTML_TOKEN_TYPE_CLOSE) || token->tag_id == MyHTML_TAG__TEXT ||
      token->tag_id == MyHTML_TAG__COMMENT || token->tag_id == MyHTML_TAG__END_OF_FILE) {
    return ctx;
  }
  // A void element or a self-closing foreign one does not go deeper.
  if ((token->type & MyHTML_TOKEN_TYPE_CLOSE_SELF) || is_void(token->tag_id)) return ctx;
  myhtml_tree_list_t* open = tree->open_elements;
  if (open && open->length > kMaxOpenElements) {
    myhtml_tree_node_t* current = open->list[open->length - 1];
    if (!keeps_open(current)) {
      myhtml_tree_active_formatting_remove(tree, current);
      myhtml_tree_open_elements_pop(tree);
    }
  }
  return ctx;
}

// Called once myhtml has decoded the token's values and before the tree builder sees it, so
// that every copy the tree builder makes takes the repaired values.
void* token_done(myhtml_tree_t*, myhtml_token_node_t* token, void* ctx) {
  auto* state = static_cast<ParseState*>(ctx);
  if (token->tag_id != MyHTML_TAG__DOCTYPE) repair_attributes(*state, token);
  return ctx;
}

bool in_tag(enum myhtml_tokenizer_state state) {
  return state == MyHTML_TOKENIZER_STATE_TAG_NAME ||
         (state >= MyHTML_TOKENIZER_STATE_BEFORE_ATTRIBUTE_NAME &&
          state <= MyHTML_TOKENIZER_STATE_SELF_CLOSING_START_TAG);
}

// Feeds the input in slices. Where myhtml would mishandle how the input ends, `retry` is the
// input to parse instead.
bool feed(myhtml_tree_t* tree, std::string_view html, std::optional<FragmentContext> context,
          std::optional<std::string>& retry) {
  std::size_t pos = 0;
  bool stopped = false;
  while (pos < html.size()) {
    std::size_t end = html.size();
    if (html.size() - pos > kSlice) end = std::min(html.size(), html.find('<', pos + kSlice));
    const mystatus_t status =
        pos == 0 && context
            ? myhtml_parse_chunk_fragment(tree, html.data(), end, context->tag, context->ns)
            : myhtml_parse_chunk(tree, html.data() + pos, end - pos);
    if (status != MyHTML_STATUS_OK) return false;
    pos = end;
    if (tree->open_elements && tree->open_elements->length > kHardLimit) {
      stopped = true;
      break;
    }
  }
  if (!stopped && in_tag(tree->state) && tree->current_token_node) {
    // A tag cut off by the end goes with everything after its "<" (myhtml inserts it). Its
    // name starts after "<" or "</".
    std::size_t at = tree->current_token_node->raw_begin;
    if (at > 0 && at <= html.size() && html[at - 1] == '/') --at;
    if (at > 0 && at <= html.size() && html[at - 1] == '<') retry = html.substr(0, at - 1);
  } else if (!stopped && tree->state == MyHTML_TOKENIZER_STATE_TAG_OPEN && html.back() == '<') {
    // A final "<" is text; inside an element myhtml makes an element of the text before it.
    retry = std::string(html.substr(0, html.size() - 1)) + "&lt;";
  }
  return myhtml_parse_chunk_end(tree) == MyHTML_STATUS_OK;
}

}  // namespace

bool ParsedHtml::quirks() const { return tree->compat_mode == MyHTML_TREE_COMPAT_MODE_QUIRKS; }

bool is_element(const myhtml_tree_node_t* node) {
  const myhtml_tag_id_t id = node->tag_id;
  return id != MyHTML_TAG__UNDEF && id != MyHTML_TAG__TEXT && id != MyHTML_TAG__COMMENT &&
         id != MyHTML_TAG__DOCTYPE && id != MyHTML_TAG__END_OF_FILE;
}

std::size_t creation_number(myhtml_tree_node_t* node) {
  return reinterpret_cast<std::size_t>(myhtml_node_get_data(node));
}

namespace {

std::optional<ParsedHtml> parse(std::string_view html, std::optional<FragmentContext> context,
                                bool again) {
  // Ending a parse that never got a chunk crashes myhtml; white space alone parses as empty.
  if (html.empty()) html = " ";
  ParsedHtml out;
  out.parser.reset(myhtml_create());
  if (!out.parser ||
      myhtml_init(out.parser.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
    return std::nullopt;
  }
  out.tree.reset(myhtml_tree_create());
  if (!out.tree || myhtml_tree_init(out.tree.get(), out.parser.get()) != MyHTML_STATUS_OK) {
    return std::nullopt;
  }
  myhtml_tree_t* tree = out.tree.get();
  // The state lives only for the parse: the callbacks are unset before it goes.
  ParseState state;
  state.html = html;
  myhtml_callback_tree_node_insert_set(tree, on_insert, &state);
  myhtml_callback_before_token_done_set(tree, before_token, &state);
  myhtml_callback_after_token_done_set(tree, token_done, &state);
  myhtml_encoding_set(tree, MyENCODING_UTF_8);
  std::optional<std::string> retry;
  const bool ok = feed(tree, html, context, retry);
  myhtml_callback_tree_node_insert_set(tree, nullptr, nullptr);
  myhtml_callback_before_token_done_set(tree, nullptr, nullptr);
  myhtml_callback_after_token_done_set(tree, nullptr, nullptr);
  if (!ok) return std::nullopt;
  // Rare, and the input parsed again is no longer: simpler than undoing what myhtml did.
  if (retry && again) {
    auto input = std::make_unique<const std::string>(std::move(*retry));
    auto second = parse(*input, context, false);
    if (second) second->input = std::move(input);
    return second;
  }
  repair_raw_text(state);
  return out;
}

}  // namespace

std::optional<ParsedHtml> parse_html(std::string_view html, std::optional<FragmentContext> context) {
  return parse(html, context, true);
}

}  // namespace zelvik::host_ops::detail
