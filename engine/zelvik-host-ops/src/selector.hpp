// CSS selector lists: the parsed form and its parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvik::host_ops::detail {

struct AttributeTest {
  enum class Op { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
  std::string name;  // ASCII lower-case
  Op op = Op::Exists;
  std::string value;
  // Default: ASCII case ignored for the attributes whose values HTML defines as such.
  enum class Case { Default, Insensitive, Sensitive };
  Case value_case = Case::Default;
};

// a*n + b, for n >= 0, against 1-based positions.
struct Nth {
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool matches(std::int64_t position) const;
};

struct Compound;

struct PseudoClass {
  enum class Kind {
    Root, Empty, FirstChild, LastChild, OnlyChild, FirstOfType, LastOfType, OnlyOfType,
    NthChild, NthLastChild, NthOfType, NthLastOfType, Not
  };
  Kind kind;
  Nth nth;
  std::vector<Compound> negated;  // :not(...)
};

struct Compound {
  std::string type;  // ASCII lower-case; empty: any element
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
  std::vector<PseudoClass> pseudos;
};

enum class Combinator : char { Descendant = ' ', Child = '>', Adjacent = '+', Sibling = '~' };

// compounds[i] and compounds[i + 1] are joined by combinators[i].
struct ComplexSelector {
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;
};

struct SelectorList {
  std::vector<ComplexSelector> selectors;
  bool uses_sibling_counts = false;  // last/only/nth-last pseudo-classes
  bool uses_types = false;           // the of-type pseudo-classes
};

// The list, or the parser's description of the first fault.
std::variant<SelectorList, std::string> parse_selector_list(std::string_view text);

}  // namespace zelvik::host_ops::detail
