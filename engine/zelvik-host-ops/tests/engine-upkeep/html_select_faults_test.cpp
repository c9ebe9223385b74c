// html_select where it gave plainly wrong results against the HTML Standard and browsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelvik/host_ops/extraction.hpp"

using namespace zelvik::host_ops;

namespace {

struct Case {
  std::string html;
  std::string selector;
  std::optional<std::string> attribute;
  std::vector<std::string> want;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = html_select(c.html, c.selector, c.attribute);
    ASSERT_TRUE(got.ok()) << c.selector << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.html << " | " << c.selector << " | " << c.attribute.value_or("");
  }
}

const std::string kStrict = "<!DOCTYPE html>";

TEST(HtmlSelectFaults, QuirksModeIdsAndClassesIgnoreCase) {
  const std::string p = "<p class='Foo x' id=Bar>t</p>";
  expect_cases({
      {p, ".foo", {}, {"t"}},
      {p, "#bar", {}, {"t"}},
      {p, "p.FOO.X#BAR", {}, {"t"}},
      // A doctype that asks for quirks mode, which myhtml itself takes for a standard one.
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">" + p, ".foo", {}, {"t"}},
      {kStrict + p, ".foo", {}, {}},
      {kStrict + p, "#bar", {}, {}},
      {kStrict + p, ".Foo#Bar", {}, {"t"}},
      // Attribute selectors on class and id keep their case.
      {p, "[class~=foo]", {}, {}},
  });
}

TEST(HtmlSelectFaults, ListedAttributeValuesIgnoreCase) {
  const std::string p = kStrict + "<p lang=EN type=A title=T>t</p><svg><g lang=EN>g</g></svg>";
  expect_cases({
      {p, "[lang=en]", {}, {"t"}},
      {p, "[lang|=en]", {}, {"t"}},
      {p, "[type^=a]", {}, {"t"}},
      {p, "[lang=en s]", {}, {}},
      {p, "[title=t]", {}, {}},  // not on the list
      {p, "[title=t i]", {}, {"t"}},
      {p, "g[lang=en]", {}, {}},  // an SVG element is not an HTML one
      {p, "g[lang=en i]", {}, {"g"}},
  });
}

TEST(HtmlSelectFaults, NamespacedAttributesByQualifiedName) {
  const std::string p =
      kStrict + "<svg xml:lang=en xmlns:xlink=ns><a xlink:href=u>t</a></svg><a href=h>h</a>";
  expect_cases({
      {p, "[href]", {}, {"h"}},
      {p, "[xlink\\:href]", {}, {}},  // a selector names the attribute in no namespace
      {p, "a", "href", {"h"}},
      {p, "a", "xlink:href", {"u"}},
      {p, "svg", "lang", {}},
      {p, "svg", "xml:lang", {"en"}},
      {p, "svg", "xmlns:xlink", {"ns"}},
      // On an HTML element the name is the whole of what the markup wrote.
      {kStrict + "<b xlink:href=v>b</b>", "b", "xlink:href", {"v"}},
  });
}

TEST(HtmlSelectFaults, NthArgumentsWithManyDigits) {
  const std::string list = kStrict + "<ul><li>a<li>b<li>c</ul>";
  expect_cases({
      {list, "li:nth-child(0000000002)", {}, {"b"}},
      {list, "li:nth-child(-0000000001n+0000000002)", {}, {"a", "b"}},
      {list, "li:nth-child(99999999999999999999n+1)", {}, {"a"}},
      {list, "li:nth-last-of-type(+00000000003)", {}, {"a"}},
  });
}

TEST(HtmlSelectFaults, DeepPagesKeepTheirContent) {
  std::string html = kStrict;
  for (int i = 0; i < 600; ++i) html += "<div>";
  html += "<p class=end>deep</p><b>beside</b>";
  for (int i = 0; i < 600; ++i) html += "</div>";
  html += "<p class=after>after</p>";
  expect_cases({
      {html, ".end", {}, {"deep"}},
      {html, ".end + b", {}, {"beside"}},
      {html, ".after", {}, {"after"}},
  });
  // Past the bound, elements go beside the last one at it instead of deeper: about 510 divs
  // are their parent's only child, not 599.
  auto only = html_select(html, "div:only-child", {});
  ASSERT_TRUE(only.ok());
  EXPECT_GT(only->size(), 500u);
  EXPECT_LT(only->size(), 520u);

  // Formatting elements are closed at the bound as well, and not reopened after it; elements
  // that the tree builder needs open (tables) are not, and past the hard bound the rest of the
  // page goes, from the next 32 KiB slice of it.
  std::string formatting, tables;
  for (int i = 0; i < 700; ++i) formatting += "<b id=b" + std::to_string(i) + "><span>";
  for (int i = 0; i < 3000; ++i) tables += "<table><tr><td>";
  expect_cases({
      {formatting + "<p class=end>deep</p>", ".end", {}, {"deep"}},
      {tables + "<p class=end>deep</p>", ".end", {}, {}},
  });
}

TEST(HtmlSelectFaults, ParserRepairs) {
  expect_cases({
      // Raw text stays as written after a stray end tag.
      {"<style>a</b>&amp;</style>", "style", {}, {"a</b>&amp;"}},
      {"<xmp>q</i>&lt;\r\nx</xmp>", "xmp", {}, {"q</i>&lt;\nx"}},
      {"<title>t</x>&amp;</title>", "title", {}, {"t</x>&"}},  // escapable raw text decodes
      // A legacy reference without ";" before a letter, digit or "=" stays text in a value.
      {"<a title='&notin' b='&notin;' c='&not=x' d='&not x' e='&amp;&#x80;&#0;&#65;&#' f=&notit>",
       "a", "title", {"&notin"}},
      {"<a b='&notin;'>", "a", "b", {"\u2209"}},
      {"<a c='&not=x'>", "a", "c", {"&not=x"}},
      {"<a d='&not x'>", "a", "d", {"\u00ac x"}},
      {"<a e='&amp;&#x80;&#0;&#65;&#'>", "a", "e", {"&\u20ac\ufffdA&#"}},
      {"<p>&notin x</p>", "p", {}, {"\u00acin x"}},  // in text it is a reference
      // A tag cut off by the end of the input is dropped, with its name.
      {"<p>x<b id=1", "b", {}, {}},
      {"<p>x<b id=1", "p", {}, {"x"}},
      {"<p>x<div", "p", {}, {"x"}},
      {"<p>x<div class='a>b'", "p", {}, {"x"}},
      {"<script>a</script ", "script", {}, {"a"}},
      {"<p>x<", "p", {}, {"x<"}},
  });
}

}  // namespace
