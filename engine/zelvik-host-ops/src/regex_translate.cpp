/*
 * Rewrites a regex pattern into syntax RE2 accepts: Unicode shorthand classes become explicit
 * ranges or properties, verbose mode is applied and removed, and (?<name> becomes (?P<name>.
 * Translator makes one pass, with run() choosing a helper by the next character; the helpers share
 * the read position, the output and the verbose state. Malformed constructs are mostly copied
 * through, so that RE2 reports the error.
 */
#include "regex_translate.hpp"

#include <unicode/uniset.h>

#include <cstdio>
#include <vector>

#include "zelvik/support/text.hpp"

namespace zelvik::host_ops::detail {
namespace {

// Class bodies (no brackets) of the Unicode shorthand classes and their complements.
struct ShorthandSets {
  // Kept without brackets so that a body can be spliced into a larger class or wrapped to stand
  // alone.
  std::string word, not_word, space, not_space;
};

// Hex escapes keep class syntax out of the ranges: U+005D is written \x{5D}, not as a closing
// bracket. The longest, \x{10FFFF}, fits the buffer.
void append_code_point(std::string& out, UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  out += buf;
}

std::string ranges_of(const icu::UnicodeSet& set) {
  std::string out;
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    const UChar32 lo = set.getRangeStart(i);
    const UChar32 hi = set.getRangeEnd(i);
    append_code_point(out, lo);
    if (hi != lo) {
      out += '-';
      append_code_point(out, hi);
    }
  }
  return out;
}

std::string body_of(const char16_t* pattern, bool complement) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) return {};
  // The complement is spelled out as ranges because a leading ^ would negate the whole class: in
  // [\Wa] only the \W part is negated.
  if (complement) set.complement();
  return ranges_of(set);
}

const ShorthandSets& shorthand_sets() {
  // \w as Unicode's word class: alphabetic, marks, decimal digits, connector punctuation, joiners.
  static const ShorthandSets sets = [] {
    const char16_t* word = u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
    const char16_t* space = u"[:White_Space:]";
    return ShorthandSets{body_of(word, false), body_of(word, true), body_of(space, false),
                         body_of(space, true)};
  }();
  return sets;
}

// The replacement of \<c> for a shorthand letter; empty when c is none.
std::string shorthand(char c, bool in_class) {
  const ShorthandSets& s = shorthand_sets();
  switch (c) {
    case 'd': return "\\p{Nd}";
    case 'D': return "\\P{Nd}";
    case 'w': return in_class ? s.word : "[" + s.word + "]";
    case 'W': return in_class ? s.not_word : "[" + s.not_word + "]";
    case 's': return in_class ? s.space : "[" + s.space + "]";
    case 'S': return in_class ? s.not_space : "[" + s.not_space + "]";
    default: return {};
  }
}

bool is_flag_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// pos_ is the next unread byte, and each helper must move it forward or run() would not end. An
// object serves for one run, since the output is moved out.
class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  std::string run() {
    while (pos_ < in_.size()) {
      if (skip_verbose()) continue;
      const char c = in_[pos_];
      if (c == '\\') {
        escape(false);
      } else if (c == '[') {
        char_class();
      } else if (c == '(') {
        open_group();
      } else if (c == ')') {
        // Leaving a group restores the verbose state from before it. With nothing saved, the stray
        // parenthesis is still copied for RE2 to refuse.
        if (!saved_.empty()) {
          verbose_ = saved_.back();
          saved_.pop_back();
        }
        out_ += c;
        ++pos_;
      } else {
        copy_char();
      }
    }
    return std::move(out_);
  }

 private:
  // In verbose mode, skips one run of white space or one comment; true when it skipped.
  bool skip_verbose() {
    if (!verbose_) return false;
    if (in_[pos_] == '#') {
      const std::size_t nl = in_.find('\n', pos_);
      pos_ = nl == std::string_view::npos ? in_.size() : nl + 1;
      return true;
    }
    std::size_t next = pos_;
    const char32_t c = support::next_utf8(in_, next);
    if (c != U'\uFFFD' && support::is_white_space(c)) {
      pos_ = next;
      return true;
    }
    return false;
  }

  void copy_char() {
    std::size_t next = pos_;
    (void)support::next_utf8(in_, next);
    out_.append(in_.substr(pos_, next - pos_));
    pos_ = next;
  }

  // Copies "{...}" when it follows, else one character.
  void copy_braced_or_char() {
    if (pos_ >= in_.size()) return;
    // Taking the braces whole keeps verbose mode from altering them. Without braces one character
    // is enough: \x41 is copied as \x4, and run() or char_class() then copies the 1.
    if (in_[pos_] == '{') {
      const std::size_t close = in_.find('}', pos_);
      const std::size_t end = close == std::string_view::npos ? in_.size() : close + 1;
      out_.append(in_.substr(pos_, end - pos_));
      pos_ = end;
    } else {
      copy_char();
    }
  }

  void escape(bool in_class) {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) {
      out_ += '\\';  // RE2 refuses the trailing backslash itself
      return;
    }
    const char c = in_[pos_];
    // Shorthands come first; a word class gets its own brackets only outside a class.
    if (std::string rep = shorthand(c, in_class); !rep.empty()) {
      out_ += rep;
      ++pos_;
      return;
    }
    if (c == 'p' || c == 'P' || c == 'x') {
      out_ += '\\';
      out_ += c;
      ++pos_;
      copy_braced_or_char();
      return;
    }
    if (c == 'Q' && !in_class) {
      // Literal text up to \E, untouched by verbose mode.
      const std::size_t end = in_.find("\\E", pos_ + 1);
      const std::size_t stop = end == std::string_view::npos ? in_.size() : end + 2;
      out_ += '\\';
      out_.append(in_.substr(pos_, stop - pos_));
      pos_ = stop;
      return;
    }
    std::size_t next = pos_;
    const char32_t ch = support::next_utf8(in_, next);
    if (ch != U'\uFFFD' && support::is_white_space(ch)) {
      // An escaped white-space character stands for itself, also in verbose mode.
      append_code_point(out_, static_cast<UChar32>(ch));
      pos_ = next;
      return;
    }
    // Copying the character together with its backslash keeps \( from opening a group and \] from
    // closing a class.
    out_ += '\\';
    copy_char();
  }

  void char_class() {
    out_ += '[';
    ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '^') {
      out_ += '^';
      ++pos_;
    }
    // A ] right after [ or [^ is a literal, so "[]a]" is one class holding ] and a. Skipped white
    // space does not clear this flag.
    bool first = true;
    while (pos_ < in_.size()) {
      if (skip_verbose()) continue;
      const char c = in_[pos_];
      if (c == ']' && !first) {
        out_ += ']';
        ++pos_;
        return;
      }
      first = false;
      if (c == '\\') {
        escape(true);
      } else if (c == '[' && pos_ + 1 < in_.size() && in_[pos_ + 1] == ':') {
        // [:alpha:] is copied whole, or its ] would end the class early. With no ":]" ahead, just
        // the [ is copied.
        const std::size_t close = in_.find(":]", pos_ + 2);
        const std::size_t end = close == std::string_view::npos ? pos_ + 1 : close + 2;
        out_.append(in_.substr(pos_, end - pos_));
        pos_ = end;
      } else {
        copy_char();
      }
    }
  }

  // Pushes the verbose state for the matching ) in run() to pop.
  void open_group() {
    saved_.push_back(verbose_);
    // Look-behinds, (?<= and (?<!, are not names and take the path below. The name itself is left
    // for run() to copy.
    if (in_.compare(pos_, 3, "(?<") == 0 && pos_ + 3 < in_.size() && in_[pos_ + 3] != '=' &&
        in_[pos_ + 3] != '!') {
      out_ += "(?P<";
      pos_ += 3;
      return;
    }
    if (in_.compare(pos_, 2, "(?") != 0) {
      out_ += '(';
      ++pos_;
      return;
    }
    // Flag group: (?flags) or (?flags:...). The x flag is applied here and removed.
    std::size_t p = pos_ + 2;
    std::string on, off;
    bool negate = false, x_on = false, x_off = false;
    // Scans with p and leaves pos_ alone, since the text may turn out not to be a flag group.
    while (p < in_.size() && (is_flag_letter(in_[p]) || in_[p] == '-')) {
      const char f = in_[p];
      if (f == '-') {
        // A second "-" stops the scan short of : or ), so the text is passed on as no flag group.
        if (negate) break;
        negate = true;
      } else if (f == 'x') {
        (negate ? x_off : x_on) = true;
      } else if (f == 'u') {
        // Unicode mode is always on; "(?-u)" is left for RE2 to refuse.
        if (negate) off += f;
      } else {
        (negate ? off : on) += f;
      }
      ++p;
    }
    const bool scoped = p < in_.size() && in_[p] == ':';
    const bool whole = p < in_.size() && in_[p] == ')';
    if (!scoped && !whole) {
      // Not a flag group (look-around, comments, ...): RE2 gives the verdict.
      out_ += "(?";
      pos_ += 2;
      return;
    }
    // Switching x off wins over switching it on; with neither, the current state carries on.
    const bool verbose_after = x_off ? false : (x_on ? true : verbose_);
    // "(?ix-s:" gives on = "i" and off = "s", and is written "(?i-s:".
    std::string flags = on;
    if (!off.empty()) flags += "-" + off;
    // "(?i-)" keeps its dash, but "(?i-x)" becomes "(?i)", because x was a real flag handled here.
    if (negate && off.empty() && !x_off) flags += "-";  // keep RE2's verdict on a dangling "-"
    if (scoped) {
      out_ += "(?" + flags + ":";
      verbose_ = verbose_after;
    } else {
      // The closing ) is consumed below and does not reach run(), so the saved state is dropped
      // here. The new setting then lasts until the enclosing group ends. "(?x)" alone writes
      // nothing.
      saved_.pop_back();  // (?flags) opens no group
      if (!flags.empty()) out_ += "(?" + flags + ")";
      verbose_ = verbose_after;
    }
    pos_ = p + 1;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  bool verbose_ = false;
  // Verbose states to return to, one for each open group, innermost last.
  std::vector<bool> saved_;
};

}  // namespace

std::string translate_pattern(std::string_view pattern) { return Translator(pattern).run(); }

}  // namespace zelvik::host_ops::detail
