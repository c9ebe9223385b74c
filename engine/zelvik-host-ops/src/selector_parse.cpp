/*
 * Turns the text of a CSS selector list into the parsed form, by recursive descent over one string
 * view with a single cursor. The list is split at commas, each part becomes compounds joined by
 * combinators, and a compound gathers its name, id, class, attribute and pseudo-class tests;
 * :not() leads back into compound parsing. Each routine starts at the cursor and leaves it just
 * past what it consumed, so the order of calls is the grammar. Faults are thrown as Failure from
 * any depth and become the returned string at the public entry point.
 */
#include <algorithm>
#include <charconv>

#include "selector.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::host_ops::detail {

bool Nth::matches(std::int64_t position) const {
  // With a == 0 the formula names the single position b, and the remainder below would divide by
  // zero.
  if (a == 0) return position == b;
  const std::int64_t diff = position - b;  // positions and b are small enough not to overflow
  // The quotient is n, so it must be whole and not negative. For -n+3, position 2 gives diff -1
  // and n = 1, a match; position 4 gives diff 1 and n = -1, no match.
  return diff % a == 0 && diff / a >= 0;
}

namespace {

// :not() inside :not() is allowed, but not without end.
constexpr int kMaxNesting = 16;

// Thrown inside the parser and caught in parse_selector_list, so it does not leave this
// translation unit.
struct Failure {
  std::string text;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Any byte from 0x80 up counts as a name character, so multi-byte UTF-8 characters pass through
// names byte by byte without being decoded. The cast matters where char is signed.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// Meant for one use: list() runs once from the start of the text, and after a Failure the cursor
// and nesting depth stay where they were.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  SelectorList list() {
    SelectorList out;
    skip_ws();
    if (eof()) fail("empty selector");
    while (true) {
      out.selectors.push_back(complex());
      skip_ws();
      if (eof()) break;
      // complex() also stops at ')', which is only meaningful inside :not(). At the top level a
      // stray one is reported here.
      if (peek() != ',') unexpected();
      ++pos_;
      skip_ws();
      // A trailing comma is an error, so "a," fails instead of yielding a list of one.
      if (eof()) fail("selector expected after ',' at offset " + std::to_string(pos_));
    }
    out.uses_sibling_counts = uses_counts_;
    out.uses_types = uses_types_;
    return out;
  }

 private:
  [[noreturn]] void fail(std::string text) { throw Failure{std::move(text)}; }

  [[noreturn]] void unexpected() {
    if (eof()) fail("unexpected end of selector");
    // Advances over a whole UTF-8 character, so the message quotes that character and not just its
    // first byte.
    std::size_t next = pos_;
    (void)support::next_utf8(s_, next);
    fail("unexpected " + support::quoted(s_.substr(pos_, next - pos_)) + " at offset " +
         std::to_string(pos_));
  }

  bool eof() const { return pos_ >= s_.size(); }
  // Past the end this yields '\0', which matches none of the syntax characters, so callers can
  // compare without testing eof() first.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool skip_ws() {
    const std::size_t start = pos_;
    while (!eof() && is_ws(s_[pos_])) ++pos_;
    return pos_ != start;
  }

  // A backslash before a newline is no escape, while one at the very end of the text is; escape()
  // turns the latter into U+FFFD.
  bool starts_escape(std::size_t at) const {
    return at < s_.size() && s_[at] == '\\' && (at + 1 >= s_.size() || s_[at + 1] != '\n');
  }

  // Looks ahead without moving the cursor. "--x" and "-x" start an identifier; "-1" and a lone "-"
  // do not.
  bool starts_ident() const {
    std::size_t p = pos_;
    if (p < s_.size() && s_[p] == '-') {
      ++p;
      if (p < s_.size() && s_[p] == '-') return true;
    }
    return (p < s_.size() && is_name_start(s_[p])) || starts_escape(p);
  }

  // One escape after the backslash at pos_; appends the character it stands for.
  void escape(std::string& out) {
    ++pos_;
    if (eof()) {
      support::append_utf8(out, U'\uFFFD');
      return;
    }
    if (is_hex(peek())) {
      char32_t value = 0;
      int digits = 0;
      // At most six hex digits are taken, so the value stays within 0xFFFFFF and cannot overflow.
      // Setting bit 0x20 lower-cases a letter: 'F' becomes 'f', giving 15.
      while (digits < 6 && !eof() && is_hex(peek())) {
        const char c = s_[pos_++];
        value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++digits;
      }
      // One whitespace character ends the escape and is swallowed, with CR LF counted as one. It
      // separates the escape from a following hex digit: "\31 2" reads as "12".
      if (!eof() && is_ws(peek())) {
        if (peek() == '\r' && peek(1) == '\n') ++pos_;
        ++pos_;
      }
      // Zero, surrogates and values beyond the Unicode range are not usable characters, so they
      // become the replacement character.
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = U'\uFFFD';
      support::append_utf8(out, value);
      return;
    }
    // A character that is not a hex digit stands for itself, so "\." adds a plain dot. The whole
    // UTF-8 sequence is copied.
    std::size_t next = pos_;
    (void)support::next_utf8(s_, next);
    out.append(s_.substr(pos_, next - pos_));
    pos_ = next;
  }

  // Name characters, escapes included; `ident` requires a valid identifier start.
  std::string name(bool ident) {
    // Checked before anything is consumed, so the reported offset is that of the offending
    // character. It makes "#1a" an error, since a digit cannot start an identifier.
    if (ident && !starts_ident()) unexpected();
    std::string out;
    while (!eof()) {
      if (is_name_char(peek())) {
        out += s_[pos_++];
      } else if (starts_escape(pos_)) {
        escape(out);
      } else {
        break;
      }
    }
    if (out.empty()) unexpected();
    return out;
  }

  std::string string_literal() {
    const char quote = s_[pos_++];
    std::string out;
    while (true) {
      if (eof()) fail("unterminated string");
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n') fail("newline in string at offset " + std::to_string(pos_));
      if (c == '\\') {
        // Must come before escape(), which would copy the newline into the value.
        if (peek(1) == '\n') {
          pos_ += 2;  // an escaped newline continues the string
          continue;
        }
        escape(out);
      } else {
        out += c;
        ++pos_;
      }
    }
  }

  // Whitespace is ambiguous: it may be the descendant combinator, padding around another
  // combinator, or trailing space. It is skipped first and judged by what follows, so "a > b"
  // gives Child, "a b" gives Descendant and "a ," ends the selector.
  ComplexSelector complex() {
    ComplexSelector out;
    out.compounds.push_back(compound());
    while (true) {
      const bool space = skip_ws();
      if (eof() || peek() == ',' || peek() == ')') break;
      Combinator comb = Combinator::Descendant;
      if (peek() == '>' || peek() == '+' || peek() == '~') {
        comb = static_cast<Combinator>(s_[pos_++]);
        skip_ws();
      } else if (!space) {
        // Two compounds need a separator; "a*" ends up here because '*' is accepted only at the
        // start of a compound.
        unexpected();
      }
      out.combinators.push_back(comb);
      out.compounds.push_back(compound());
    }
    return out;
  }

  Compound compound() {
    Compound out;
    bool any = false;
    if (peek() == '*') {
      ++pos_;
      any = true;
    } else if (starts_ident()) {
      out.type = support::ascii_lower(name(true));
      any = true;
    }
    // Reached after an optional type or '*', so "a|b", "*|b" and "|b" all get this message instead
    // of a generic one.
    if (peek() == '|') fail("namespace prefixes are not supported");
    while (!eof()) {
      const char c = peek();
      if (c == '#') {
        ++pos_;
        out.ids.push_back(name(true));
      } else if (c == '.') {
        ++pos_;
        out.classes.push_back(name(true));
      } else if (c == '[') {
        out.attributes.push_back(attribute());
      } else if (c == ':') {
        out.pseudos.push_back(pseudo());
      } else {
        break;
      }
      any = true;
    }
    // Catches a missing compound, as in "> a" or "a > > b", and also an empty :not().
    if (!any) unexpected();
    return out;
  }

  AttributeTest attribute() {
    ++pos_;  // [
    skip_ws();
    AttributeTest out;
    if (peek() == '|' || peek() == '*') fail("namespace prefixes are not supported");
    out.name = support::ascii_lower(name(true));
    // A '|' after the name is a namespace separator unless '=' follows, as in [lang|=en], where it
    // begins the operator.
    if (peek() == '|' && peek(1) != '=') fail("namespace prefixes are not supported");
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      return out;
    }
    const char c = peek();
    if (c == '=') {
      out.op = AttributeTest::Op::Equals;
      ++pos_;
    } else if (peek(1) == '=' && (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
      out.op = c == '~'   ? AttributeTest::Op::Includes
               : c == '|' ? AttributeTest::Op::DashMatch
               : c == '^' ? AttributeTest::Op::Prefix
               : c == '$' ? AttributeTest::Op::Suffix
                          : AttributeTest::Op::Substring;
      pos_ += 2;
    } else {
      unexpected();
    }
    skip_ws();
    if (peek() == '"' || peek() == '\'') {
      out.value = string_literal();
    } else {
      out.value = name(true);
    }
    skip_ws();
    // The case flag is a single letter. After an unquoted value it needs a space: [a=b i] carries
    // a flag, while [a=bi] compares with "bi".
    if (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') {
      out.value_case = peek() == 'i' || peek() == 'I' ? AttributeTest::Case::Insensitive
                                                      : AttributeTest::Case::Sensitive;
      ++pos_;
      skip_ws();
    }
    if (peek() != ']') unexpected();
    ++pos_;
    return out;
  }

  // Resolves the name through a table, checks that parentheses are present exactly when the entry
  // needs them, and then parses the argument, either a list of compounds for :not() or An+B
  // notation.
  PseudoClass pseudo() {
    const std::size_t start = pos_;
    ++pos_;  // :
    if (peek() == ':') fail("pseudo-elements are not supported");
    const std::string id = support::ascii_lower(name(true));
    const bool call = peek() == '(';
    using K = PseudoClass::Kind;
    struct Entry {
      const char* name;
      K kind;
      bool takes_nth;
    };
    static constexpr Entry kTable[] = {
        {"root", K::Root, false},
        {"empty", K::Empty, false},
        {"first-child", K::FirstChild, false},
        {"last-child", K::LastChild, false},
        {"only-child", K::OnlyChild, false},
        {"first-of-type", K::FirstOfType, false},
        {"last-of-type", K::LastOfType, false},
        {"only-of-type", K::OnlyOfType, false},
        {"nth-child", K::NthChild, true},
        {"nth-last-child", K::NthLastChild, true},
        {"nth-of-type", K::NthOfType, true},
        {"nth-last-of-type", K::NthLastOfType, true},
        {"not", K::Not, true},
    };
    const Entry* entry = nullptr;
    for (const Entry& e : kTable) {
      if (id == e.name) entry = &e;
    }
    if (!entry) {
      fail("unsupported pseudo-class " + support::quoted(s_.substr(start, pos_ - start)));
    }
    if (entry->takes_nth != call) {
      fail(std::string(call ? "unexpected" : "missing") + " argument of :" + entry->name);
    }
    PseudoClass out{entry->kind, {}, {}};
    // The flags are set inside :not() as well, since the same parser object handles nested
    // compounds. A new kind that needs sibling counts or types must be added here.
    switch (entry->kind) {
      case K::LastChild: case K::OnlyChild: case K::NthLastChild:
        uses_counts_ = true;
        break;
      case K::FirstOfType: case K::NthOfType:
        uses_types_ = true;
        break;
      case K::LastOfType: case K::OnlyOfType: case K::NthLastOfType:
        uses_types_ = true;
        uses_counts_ = true;
        break;
      default:
        break;
    }
    if (!call) return out;
    ++pos_;  // (
    if (entry->kind == K::Not) {
      if (++depth_ > kMaxNesting) fail("selector nested too deeply");
      skip_ws();
      while (true) {
        // Only compounds are accepted as arguments, so :not(a, .b) parses but :not(a b) fails at
        // "b".
        out.negated.push_back(compound());
        skip_ws();
        if (peek() == ')') break;
        if (peek() != ',') unexpected();
        ++pos_;
        skip_ws();
      }
      --depth_;
    } else {
      // An+B notation holds no parentheses, so the first ')' ends the argument.
      const std::size_t close = s_.find(')', pos_);
      if (close == std::string_view::npos) fail("missing ')' after :" + std::string(entry->name));
      out.nth = nth(s_.substr(pos_, close - pos_));
      pos_ = close;
    }
    ++pos_;  // )
    return out;
  }

  // The An+B notation, "odd" and "even".
  Nth nth(std::string_view arg) {
    const std::string text = support::ascii_lower(trim_ws(arg));
    const auto bad = [&] { fail("invalid argument " + support::quoted(arg)); };
    if (text == "odd") return {2, 1};
    if (text == "even") return {2, 0};
    // Values are clamped as browsers clamp integers, so leading zeros and huge values stay
    // valid; positions are far below the clamp.
    constexpr std::int64_t kClamp = 2147483647;
    const auto number = [&](std::string_view digits, bool allow_sign) -> std::int64_t {
      if (allow_sign && !digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (digits.empty()) bad();
      std::int64_t v = 0;
      const bool negative = digits.front() == '-';
      if (negative) {
        if (!allow_sign) bad();
        digits.remove_prefix(1);
      }
      if (digits.empty()) bad();
      for (char c : digits) {
        if (c < '0' || c > '9') bad();
        v = std::min(v * 10 + (c - '0'), kClamp);
      }
      return negative ? -v : v;
    };
    // The keywords have to be handled before this search, because "even" contains an 'n' too.
    const std::size_t n = text.find('n');
    if (n == std::string::npos) return {0, number(text, true)};
    Nth out;
    const std::string_view a = std::string_view(text).substr(0, n);
    // An omitted coefficient means one: "n+2" gives a = 1, b = 2, and "-n+3" gives a = -1, b = 3.
    if (a.empty() || a == "+") {
      out.a = 1;
    } else if (a == "-") {
      out.a = -1;
    } else {
      out.a = number(a, true);
    }
    std::string_view rest = std::string_view(text).substr(n + 1);
    rest = trim_ws(rest);
    if (rest.empty()) return out;
    const char sign = rest.front();
    if (sign != '+' && sign != '-') bad();
    rest = trim_ws(rest.substr(1));
    // The sign has already been taken, so a second one is refused: "2n + 1" is valid, "2n + -1" is
    // not.
    const std::int64_t b = number(rest, false);
    out.b = sign == '-' ? -b : b;
    return out;
  }

  static std::string_view trim_ws(std::string_view v) {
    while (!v.empty() && is_ws(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_ws(v.back())) v.remove_suffix(1);
    return v;
  }

  // Not owned: the text must outlive the parser. The parsed result holds its own strings.
  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool uses_counts_ = false;
  bool uses_types_ = false;
};

}  // namespace

// Only Failure is turned into a string; other exceptions, such as running out of memory, pass
// through to the caller.
std::variant<SelectorList, std::string> parse_selector_list(std::string_view text) {
  try {
    return Parser(text).list();
  } catch (const Failure& f) {
    return f.text;
  }
}

}  // namespace zelvik::host_ops::detail
