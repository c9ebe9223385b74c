// html_select: attribute selectors without a namespace, and documents whose doctype asks for
// quirks mode only by leaving out the system identifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelvik/host_ops/extraction.hpp"

using namespace zelvik::host_ops;
using Texts = std::vector<std::string>;

namespace {

Texts select(const std::string& html, const std::string& selector) {
  auto r = html_select(html, selector, std::nullopt);
  EXPECT_TRUE(r.ok()) << selector << ": " << r.error().message();
  return r.ok() ? *r : Texts{};
}

TEST(HtmlSelectNamespaces, UnprefixedAttributeSelectorsNameNoNamespaceAttributes) {
  const std::string html =
      "<!DOCTYPE html><html xmlns=x><svg xml:lang=en xmlns:xlink=ns><a xlink:href=u>t</a></svg>"
      "<b xlink:href=v xml:lang=fr>b</b><a href=h>h</a></html>";
  struct Case {
    const char* selector;
    Texts want;
  };
  const Case cases[] = {
      // The SVG a's href is in the XLink namespace: neither its local nor its qualified name
      // names it; the HTML b's attribute is really called "xlink:href".
      {"[xlink\\:href]", {"b"}},
      {"a[xlink\\:href]", {}},
      {"[href]", {"h"}},
      {"[xml\\:lang]", {"b"}},
      {"svg[xml\\:lang], svg[lang], svg[xmlns\\:xlink]", {}},
      {"html[xmlns]", {"tbh"}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(html, c.selector), c.want) << c.selector;
  // Asking for the attribute's value still goes by the name the markup wrote.
  auto href = html_select(html, "svg a", "xlink:href");
  ASSERT_TRUE(href.ok());
  EXPECT_EQ(*href, Texts{"u"});
}

TEST(HtmlSelectQuirks, DoctypesWithoutSystemIdentifierAskForQuirks) {
  // In quirks mode classes ignore case and a table does not close an open paragraph, so the
  // code stays the foo's sibling.
  const std::string body =
      "<p data-v='atb'><foo>f</foo><table><tr><td>c</td></tr></table>"
      "<code class=A value=x-y-z>1</code><code class=a value=x-y-z>2</code>"
      "<code class=a value=x-y-z>3</code></p>";
  const std::string selector = "[data-v^='a\\tb']\nFOO ~ CODE.a[value$=-y-z]:nth-of-type(2n+1)";
  struct Case {
    const char* doctype;
    Texts want;
  };
  const Texts quirks = {"1", "3"};
  const Case cases[] = {
      {"", quirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", quirks},
      {"<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Frameset//EN'>", quirks},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">", quirks},
      // With a system identifier, even an empty one, these two are limited quirks only.
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
       "\"http://www.w3.org/TR/html4/loose.dtd\">", {}},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" \"\">", {}},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">", {}},
      {"<!DOCTYPE html>", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.doctype + body, selector), c.want) << c.doctype;
  // The escape \t in a CSS string is the letter t, not a tab.
  EXPECT_EQ(select("<p data-v='a\tb'><foo></foo><code class=a value=-y-z>x</code></p>", selector),
            Texts{});
}

}  // namespace
