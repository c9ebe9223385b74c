/*
 * Runs html_select, json_path, regex_capture, translate_pattern and xor_repeating on small literal
 * inputs, largely through tables whose rows one loop checks. Expected texts are compared byte for
 * byte, so non-ASCII characters are spelled as UTF-8 escapes. Errors are checked by kind, by exact
 * message or by message prefix, which makes the wording of those messages part of the contract.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex_translate.hpp"
#include "test_util.hpp"
#include "zelvik/host_ops/extraction.hpp"
#include "zelvik/host_ops/json_path.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/support/text.hpp"

using namespace zelvik::host_ops;
using zelvik::host_ops::test::bytes;
using Texts = std::vector<std::string>;

namespace {

// Uses EXPECT, since gtest's ASSERT macros need a function returning void. A failed selection is
// recorded and turned into an empty list, so a row that wants no matches still fails when the call
// returns an error.
Texts select(std::string_view html, std::string_view selector,
             std::optional<std::string_view> attr = std::nullopt) {
  auto r = html_select(html, selector, attr);
  EXPECT_TRUE(r.ok()) << selector << ": " << r.error().message();
  return r.ok() ? *r : Texts{};
}

}  // namespace

TEST(HtmlSelect, TextContentAndOrder) {
  struct Case {
    const char* html;
    const char* selector;
    Texts want;
  };
  // Each text is that of the element's whole subtree, trimmed at both ends only. Results follow
  // the source order of the elements, not the order of the selector list, and equal texts are not
  // merged: nested divs give "inner" twice. Empty input still yields html, head and body, which
  // the parser supplies. An empty list means success without matches.
  const Case cases[] = {
      {"<p> a <b>b</b> </p>", "p", {"a b"}},
      {"<div> \n\t </div>", "div", {""}},
      {"<div><span>s</span>d</div>", "div, span", {"sd", "s"}},
      {"<div><span>s</span>d</div>", "span, div", {"sd", "s"}},
      {"<div><div>inner</div></div>", "div", {"inner", "inner"}},
      // Foster parenting moves the b in front of the table; the table's start tag came first.
      {"<table><b>bold</b><tr><td>cell</td></tr></table>", "b, table", {"cell", "bold"}},
      // Formatting elements reopened by the parser come where it reopens them.
      {"<p>1<b>2<i>3</b>4</i>5</p>", "i", {"3", "4"}},
      {"just text", "body", {"just text"}},
      {"", "html, head, body", {"", "", ""}},
      {"<p>a<!-- hidden -->b</p>", "p", {"ab"}},
      {"<p>caf&eacute; &amp; &#x4E2D;</p>", "p", {"caf\xC3\xA9 & \xE4\xB8\xAD"}},
      {"<p>\xC2\xA0\xE3\x80\x80x\xE2\x80\x83</p>", "p", {"x"}},  // Unicode white space trimmed
      {"<ul><li>1</li><li>2</li></ul>", "ul > li", {"1", "2"}},
      {"<p>none</p>", "span", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.html, c.selector), c.want) << c.html << " | " << c.selector;
}

TEST(HtmlSelect, Attributes) {
  // Attribute values keep their white space but have references decoded, and elements without the
  // attribute add nothing. The parser lower-cases names in the markup, while the requested name is
  // compared as given, so "href" finds the HREF attribute and "HREF" finds none.
  const char* html =
      "<a href=' /one '>1</a><a>2</a><a HREF=\"/three?a=1&amp;b=2\">3</a><a data-X=y>4</a>";
  EXPECT_EQ(select(html, "a", "href"), (Texts{" /one ", "/three?a=1&b=2"}));
  EXPECT_EQ(select(html, "a", "HREF"), Texts{});
  EXPECT_EQ(select(html, "a", "data-x"), Texts{"y"});
  EXPECT_EQ(select(html, "a[href]", std::nullopt), (Texts{"1", "3"}));
}

TEST(HtmlSelect, SelectorGrammar) {
  // The pieces join without white space between tags, so the text of #main is exactly
  // "1234p1s1p2".
  const char* html =
      "<div id=main class='a b'>"
      "<ul><li class=x>1</li><li lang=en-US>2</li><li data-v='pre-mid-suf'>3</li><li>4</li></ul>"
      "<p>p1</p><span>s1</span><p>p2</p><p></p>"
      "</div><div class=other>o</div>";
  struct Case {
    const char* selector;
    Texts want;
  };
  // In -n + 2, n=0 gives 2 and n=1 gives 1, hence the first two items. An attribute value matches
  // regardless of case only with the i flag. In the last row the CSS escape \61 is "a" and the
  // space ends it, so the id reads "main"; counted from the end, the third of three p elements is
  // p1.
  const Case cases[] = {
      {"#main > ul > li.x", {"1"}},
      {"div.a.b li:first-child", {"1"}},
      {"li:last-child", {"4"}},
      {"li:nth-child(2n+1)", {"1", "3"}},
      {"li:nth-child( -n + 2 )", {"1", "2"}},
      {"li:nth-last-child(1)", {"4"}},
      {"li:nth-child(even)", {"2", "4"}},
      {"[lang|=en]", {"2"}},
      {"[data-v^=pre][data-v$='suf'][data-v*=mid]", {"3"}},
      {"[class~=b]", {"1234p1s1p2"}},
      {"[CLASS=OTHER i]", {"o"}},
      {"[class=OTHER]", {}},
      {"ul + p", {"p1"}},
      {"ul ~ p", {"p1", "p2", ""}},
      {"span + p", {"p2"}},
      {"p:empty", {""}},
      {"p:first-of-type", {"p1"}},
      {"p:last-of-type", {""}},
      {"span:only-of-type", {"s1"}},
      {"div:not(#main)", {"o"}},
      {"li:not(.x, [lang])", {"3", "4"}},
      {"html:root > body > div:nth-of-type(2)", {"o"}},
      {"DIV.other", {"o"}},
      {"*.other", {"o"}},
      {"#m\\61 in > p:nth-last-of-type(3)", {"p1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(html, c.selector), c.want) << c.selector;
}

TEST(HtmlSelect, DescendantChainsDoNotBacktrackWrongly) {
  // The middle compound must sit between the outer and the inner one.
  const char* html = "<a><b><c><b><d>x</d></b></c></b></a><a><c><b><d>y</d></b></c></a>";
  EXPECT_EQ(select(html, "a c b d"), (Texts{"x", "y"}));
  // For x, the nearest b above d has c as its parent, so the matcher must climb on to the outer b,
  // whose parent is a. The only b above y sits in c, so y stays out.
  EXPECT_EQ(select(html, "a > b d"), Texts{"x"});
  EXPECT_EQ(select(html, "c > b > d"), (Texts{"x", "y"}));
}

TEST(HtmlSelect, InvalidSelectorsFailBeforeTheDocument) {
  for (const char* bad : {"", "  ", "p,", ",p", "p >", "p >> q", "[href", "a[=x]", "p::before",
                          ":hover", "p:nth-child(2x)", "svg|rect", "p:not(", "a[x=\"y]", "#1a", "p{"}) {
    // The document is empty, so the error must come from the selector alone and not from a search
    // that finds nothing.
    auto r = html_select("", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), HostOpError::Kind::InvalidSelector) << bad;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error().message().rfind("invalid selector: ", 0), 0u) << r.error().message();
  }
}

TEST(HtmlSelect, BrokenUtf8AndHostilePagesStillGiveAnAnswer) {
  // The literal is split because "b" is a hex digit and would otherwise join the \xFF escape. The
  // invalid byte comes out as U+FFFD.
  EXPECT_EQ(select("<p>a\xFF" "b</p>", "p"), Texts{"a\xEF\xBF\xBD" "b"});
  // The length is given because construction from a plain C string would end at the NUL; the ten
  // bytes include it.
  EXPECT_EQ(select(std::string("<p>a\0b</p>", 10), "p").size(), 1u);
  // Nesting far past any real page: parsing stops at a bounded depth instead of taking minutes.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  const Texts got = select(deep + "tail", "div div div");
  // A div matches only below two other divs, so more than 500 results means at least 503 divs were
  // kept.
  EXPECT_GT(got.size(), 500u);
  EXPECT_LT(got.size(), 200000u);
}

TEST(JsonPath, Paths) {
  const std::string doc = R"({"items":[{"url":"u0"},{"url":"u1"}],"a":{" b":1,"b":2,"$x":3,"[0]":4},"s":"str","n":null})";
  struct Case {
    const char* path;
    const char* want;  // compact JSON, or null for NotFound
  };
  // Paths are trimmed as a whole and split at dots, and empty segments are dropped:
  // ".items..1.url." reads as items, 1, url. Spaces inside a segment count, so "a. b" and "a.b"
  // name different keys. An array index may carry a plus sign but no minus or space, and 2^64 must
  // be not found instead of wrapping to 0. A JSON null is a found value, unlike a null want.
  const Case cases[] = {
      {"", nullptr},  // checked below: whole document
      {"items.0.url", "\"u0\""},
      {"items.+1.url", "\"u1\""},
      {".items..1.url.", "\"u1\""},
      {"a. b", "1"},
      {"a.b", "2"},
      {"  a.b \n", "2"},
      {"a.$x", "3"},
      {"a.[0]", "4"},
      {"n", "null"},
      {"items.-1.url", nullptr},
      {"items.x", nullptr},
      {"items.2", nullptr},
      {"items.1.5", nullptr},
      {"items.18446744073709551616", nullptr},
      {"items. 0", nullptr},
      {"s.0", nullptr},
      {"n.x", nullptr},
      {"A.b", nullptr},
  };
  for (const Case& c : cases) {
    // The empty path succeeds, so its null want must not reach the failure branch.
    if (!*c.path) continue;
    auto r = json_path(zelvik::host_ops::bytes_of(doc), c.path);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
      EXPECT_EQ(zelvik::support::write_json(*r), c.want) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().message(), "not found: " + std::string(zelvik::support::trim(c.path)));
    }
  }
  // With no segments left after trimming and splitting, the path names the root.
  for (const char* whole : {"", ".", " . ", "...."}) {
    auto r = json_path(bytes_of(doc), whole);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, *zelvik::support::parse_json(doc)) << whole;
  }
  auto on_array = json_path(bytes_of("[1,2]"), "a");
  ASSERT_FALSE(on_array.ok());
  EXPECT_EQ(on_array.error().kind(), HostOpError::Kind::NotFound);
}

TEST(JsonPath, CorruptDocuments) {
  // The first document does hold "a", yet the bytes after its value make it corrupt: the whole
  // text must be valid before the path counts. Trailing white space is allowed.
  for (const char* bad : {"{\"a\":1} x", "", "{", "\"\xFF\"", "[1,]"}) {
    auto r = json_path(bytes_of(bad), "a");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), HostOpError::Kind::CorruptInput) << bad;
    EXPECT_EQ(r.error().message().rfind("corrupt input: ", 0), 0u);
  }
  EXPECT_TRUE(json_path(bytes_of(" {\"a\":1}\n\t "), "a").ok());
}

TEST(RegexCapture, Matches) {
  struct Case {
    const char* text;
    const char* pattern;
    std::uint64_t group;
    const char* want;
  };
  // A null want means no match. The classes \d, \w and \s follow Unicode, so in "éx!" the first \W
  // is "!". In verbose mode the class [a b] loses its space and matches just "a" in "a b". (?-x:
  // C) makes its space literal again but keeps the i flag, so "abcd" fails and "ab C" matches.
  const Case cases[] = {
      {"id=42;", R"(id=(\d+))", 1, "42"},
      {"id=42;", R"(id=(\d+))", 0, "id=42"},
      {"id=42;", R"(id=(?<num>\d+))", 1, "42"},
      {"id=42;", R"(id=(?P<num>\d+))", 1, "42"},
      {"ab", "a|ab", 0, "a"},                              // leftmost, first alternative
      {"<b>1</b><b>2</b>", "<b>(.*?)</b>", 1, "1"},         // lazy
      {"<b>1</b><b>2</b>", "<b>(.*)</b>", 1, "1</b><b>2"},  // greedy
      {"ABC", "(?i)b", 0, "B"},
      {"a\nb", "a.b", 0, nullptr},
      {"a\nb", "(?s)a.b", 0, "a\nb"},
      {"x\nline", "^line", 0, nullptr},
      {"x\nline", "(?m)^line$", 0, "line"},
      {"x = \xD9\xA3\xD9\xA4;", R"(=\s*(\d+))", 1, "\xD9\xA3\xD9\xA4"},    // Arabic-Indic digits
      {"name: \xC3\xA9t\xC3\xA9_\xD0\xB6!", R"(:\s(\w+))", 1, "\xC3\xA9t\xC3\xA9_\xD0\xB6"},
      {"a\xC2\xA0\xE3\x80\x80" "b", R"(a(\s+)b)", 1, "\xC2\xA0\xE3\x80\x80"},
      {"\xC3\xA9x!", R"(\W)", 0, "!"},
      {"\xC3\xA9 x", R"([^\s]+)", 0, "\xC3\xA9"},
      {"\xC3\xA9-!", R"([\W\d]+)", 0, "-!"},
      {"12ab", R"([\D]+)", 0, "ab"},
      // Verbose mode: white space and comments vanish, also inside classes; escapes stay.
      {"key: v 1", "(?x) key : \\  ( [a-z] \\x20 \\d ) # the value\n", 1, "v 1"},
      {"a b", "(?x)[a b]+", 0, "a"},
      {"a#b", "(?x)a\\#b", 0, "a#b"},
      {"abc d", "(?x: a b )c d", 0, "abc d"},
      {"abcd", "(?ix)A B (?-x: C)", 0, nullptr},
      {"ab C", "(?ix)A B (?-x: C)", 0, "ab C"},
      {"a\xFF" "b42", R"((\d+))", 1, "42"},  // stray bytes in the text are passed over
  };
  for (const Case& c : cases) {
    auto r = regex_capture(c.text, c.pattern, c.group);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.pattern << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.pattern;
    } else {
      ASSERT_FALSE(r.ok()) << c.pattern;
      EXPECT_EQ(r.error().message(), std::string("not found: ") + c.pattern);
    }
  }
}

TEST(RegexCapture, GroupsAndInvalidPatterns) {
  // In the failing calls here the pattern itself matches, but the group either does not exist or
  // took no part. The message then names the group and quotes the pattern with escapes. A group
  // that matched nothing but the empty text is a success.
  auto beyond = regex_capture("abc", "b", 1);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message(), "not found: group 1 in \"b\"");
  auto idle = regex_capture("b", "(a)|(b)", 1);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error().message(), "not found: group 1 in \"(a)|(b)\"");
  EXPECT_EQ(*regex_capture("b", "(a)|(b)", 2), "b");
  auto quoted = regex_capture("\"\t", "\"(x)?\t", 1);
  ASSERT_FALSE(quoted.ok());
  EXPECT_EQ(quoted.error().message(), "not found: group 1 in \"\\\"(x)?\\t\"");
  auto empty_group = regex_capture("ab", "a(x*)b", 1);
  ASSERT_TRUE(empty_group.ok());
  EXPECT_EQ(*empty_group, "");

  // Lookarounds and backreferences are refused as invalid patterns, just like syntax errors, and
  // never reported as a missing match.
  for (const char* bad : {"a(?=b)", "(?<=a)b", "(?!a)", "(a)\\1", "(", "[a", "a{2,1}", "\\"}) {
    auto r = regex_capture("ab", bad, 0);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), HostOpError::Kind::InvalidPattern) << bad;
    EXPECT_EQ(r.error().message().rfind("invalid pattern: ", 0), 0u);
  }
}

TEST(RegexTranslate, KeepsGroupNumberingAndPassesTheRestThrough) {
  using zelvik::host_ops::detail::translate_pattern;
  // Only the named-group opening is rewritten. The lookbehind starts with the same "(?<" and must
  // pass unchanged, so that regex_capture still rejects it.
  EXPECT_EQ(translate_pattern("(?<n>a)(b)"), "(?P<n>a)(b)");
  EXPECT_EQ(translate_pattern("(?<=a)"), "(?<=a)");
  // Verbose mode is resolved here: the x flag, the white space and the comment up to the newline
  // are removed. Other flags stay, so (?xi) becomes (?i), and spaces survive where x is off or
  // inside \Q...\E.
  EXPECT_EQ(translate_pattern("(?x) a b # c\n d"), "abd");
  EXPECT_EQ(translate_pattern("(?xi)a (?-x: b ) c"), "(?i)a(?: b )c");
  EXPECT_EQ(translate_pattern("\\Q a b\\E"), "\\Q a b\\E");
  EXPECT_EQ(translate_pattern("(?x)\\Q a b\\E c"), "\\Q a b\\Ec");
  EXPECT_EQ(translate_pattern("\\d\\D[\\d]"), "\\p{Nd}\\P{Nd}[\\p{Nd}]");
}

TEST(XorRepeating, KeyRepeatsAndEmptyKeyFails) {
  Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
  const Bytes key = {0x01, 0x02};
  ASSERT_TRUE(xor_repeating(data, key).ok());
  // The data changes in place and the key restarts every two bytes: the fifth byte meets 0x01
  // again, and 0x50 ^ 0x01 is 0x51. A second pass with the same key restores the input.
  EXPECT_EQ(data, (Bytes{0x11, 0x22, 0x31, 0x42, 0x51}));
  ASSERT_TRUE(xor_repeating(data, key).ok());
  EXPECT_EQ(data, (Bytes{0x10, 0x20, 0x30, 0x40, 0x50}));

  // An empty key fails even for empty data and leaves the buffer as it was, while empty data with
  // a real key succeeds.
  auto r = xor_repeating(data, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "empty key");
  EXPECT_EQ(data, (Bytes{0x10, 0x20, 0x30, 0x40, 0x50}));
  Bytes empty;
  EXPECT_FALSE(xor_repeating(empty, {}).ok());
  EXPECT_TRUE(xor_repeating(empty, key).ok());
}
