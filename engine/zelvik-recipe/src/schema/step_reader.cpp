/*
 * Turns buffered Node trees into typed RecipeStep values. A step may be an object with an "op"
 * member or an array whose first item is the tag; both forms resolve the tag to a kind number,
 * take that kind's row from fields_of, start from empty_step and store values through set_field.
 * The kind number ties together kRecipeStepKinds, the rows of the table and the cases of
 * empty_step, so all three must keep the same order. A ForEach's nested steps go back through the
 * same reader class with nested set. The JsonReader serves there just to raise faults at offsets
 * saved in the nodes.
 */
#include "schema/step_reader.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvik::recipe::schema {
namespace {

using support::JsonReader;

constexpr std::size_t kKindCount = std::size(kRecipeStepKinds);

// Members of each kind in positional order; the required one, when any, is flagged.
struct Field {
  std::string_view name;
  bool required = false;
};

// The index of a field in its row has three uses: its place in the array form, its bit in the seen
// mask of read_object, and the order in which missing required fields are reported. Moving an
// entry therefore changes which arrays are accepted. The table is built on the first call and
// lives on, so the returned reference stays valid.
const std::vector<Field>& fields_of(std::size_t kind) {
  static const std::vector<Field> table[kKindCount] = {
      {{"url", true}, {"method"}, {"headers"}, {"body"}, {"into"}},
      {{"input"}, {"path", true}, {"into"}},
      {{"input"}, {"pattern", true}, {"group"}, {"into"}},
      {{"input"}, {"selector", true}, {"attr"}, {"into"}},
      {{"input"}, {"into"}},
      {{"input"}, {"into"}},
      {{"input"}, {"key", true}, {"keyBase64"}, {"into"}},
      {{"template", true}, {"into"}},
      {{"input"}, {"as", true}, {"template"}, {"steps"}, {"into"}},
  };
  return table[kind];
}

// Used when an array is too short. The count covers the fields without the tag, so kind 0 ends in
// "with 5 elements".
std::string kind_expectation(std::size_t kind) {
  return "struct variant RecipeStep::" + std::string(kRecipeStepKinds[kind]) + " with " +
         std::to_string(fields_of(kind).size()) + " elements";
}

class StepReader {
 public:
  StepReader(const JsonReader& reader, bool nested) : reader_(reader), nested_(nested) {}

  RecipeStep read(const Node& node) {
    if (node.type == Node::Type::Object) return read_object(node);
    if (node.type == Node::Type::Array) return read_array(node);
    // The call throws, so no return is needed after it.
    type_fault(node, "a recipe step");
  }

 private:
  [[noreturn]] void fail(std::size_t offset, std::string message) const {
    reader_.fail_at(offset, std::move(message));
  }
  [[noreturn]] void type_fault(const Node& node, std::string_view expected) const {
    fail(fault_offset(node), support::json_invalid_type(describe(node), expected));
  }
  [[noreturn]] void value_fault(const Node& node, std::string_view expected) const {
    fail(fault_offset(node), support::json_invalid_value(describe(node), expected));
  }

  // Names are compared exactly, case included. An index is taken just for nested steps: there 8
  // gives the last kind and 9 is a value fault, while at the top level any number is a type fault,
  // as a negative one is everywhere.
  std::size_t read_tag(const Node& tag) const {
    if (tag.type == Node::Type::String) {
      for (std::size_t k = 0; k < kKindCount; ++k) {
        if (tag.text == kRecipeStepKinds[k]) return k;
      }
      fail(tag.end, support::json_unknown_variant(tag.text, kRecipeStepKinds));
    }
    if (nested_ && tag.type == Node::Type::Unsigned) {
      if (tag.u < kKindCount) return static_cast<std::size_t>(tag.u);
      value_fault(tag, "variant index 0 <= i < 9");
    }
    type_fault(tag, "variant identifier");
  }

  // Goes over the members twice, since the tag may come after members whose meaning depends on it.
  // The first pass finds "op" and refuses a second one; the next stores the values in document
  // order, so the first bad member in the text is the one reported.
  RecipeStep read_object(const Node& node) {
    const Member* tag = nullptr;
    for (const Member& m : node.members) {
      if (m.key != "op") continue;
      if (tag != nullptr) fail(m.key_end, support::json_duplicate_field("op"));
      tag = &m;
    }
    if (tag == nullptr) fail(node.end, support::json_missing_field("op"));
    const std::size_t kind = read_tag(tag->value);
    const auto& fields = fields_of(kind);
    RecipeStep step = empty_step(kind);
    std::uint64_t seen = 0;
    for (const Member& m : node.members) {
      if (&m == tag) continue;
      std::size_t index = 0;
      for (; index < fields.size(); ++index) {
        const std::string_view name = fields[index].name;
        // "from" is another spelling of "input" and shares its index. With
        // {"op":"Xor","from":"a","input":"b"} the first sets bit 0, the second finds it set and is
        // refused as a duplicate "input".
        if (m.key == name || (name == "input" && m.key == "from")) break;
      }
      // A member the kind does not have is skipped, even if repeated. For a kind without an input,
      // "from" is such a member.
      if (index == fields.size()) continue;
      if ((seen >> index) & 1U) fail(m.key_end, support::json_duplicate_field(fields[index].name));
      // Set for a null value too, so null followed by a real value still counts as a duplicate.
      seen |= std::uint64_t{1} << index;
      set_field(step, fields[index].name, m.value);
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (fields[index].required && !((seen >> index) & 1U)) {
        fail(node.end, support::json_missing_field(fields[index].name));
      }
    }
    return step;
  }

  // Values are matched to fields by position. Optional fields may be left off the end, but one in
  // the middle needs a placeholder: null works for optional text, headers and group, not for
  // keyBase64 or steps.
  RecipeStep read_array(const Node& node) {
    if (node.items.empty()) fail(node.end, support::json_missing_field("op"));
    const std::size_t kind = read_tag(node.items.front());
    const auto& fields = fields_of(kind);
    // The tag is not counted, which is why field index reads item index + 1.
    const std::size_t count = node.items.size() - 1;
    RecipeStep step = empty_step(kind);
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (index >= count) {
        if (fields[index].required) {
          // For ["Xor", null] count is 1: the null fills input, then the required key at index 1
          // is absent and length 1 is reported against 4 elements.
          fail(node.end, support::json_invalid_length(index, kind_expectation(kind)));
        }
        continue;
      }
      set_field(step, fields[index].name, node.items[index + 1]);
    }
    // Checked after the fields are stored, so a wrongly typed field is reported ahead of surplus
    // items.
    if (count > fields.size()) {
      fail(node.end, support::json_invalid_length(
                         count, std::to_string(fields.size()) + " elements in sequence"));
    }
    return step;
  }

  static RecipeStep empty_step(std::size_t kind) {
    switch (kind) {
      case 0: return {RecipeStep::Fetch{}};
      case 1: return {RecipeStep::JsonPath{}};
      case 2: return {RecipeStep::Regex{}};
      case 3: return {RecipeStep::HtmlSelect{}};
      case 4: return {RecipeStep::Base64Decode{}};
      case 5: return {RecipeStep::UrlDecode{}};
      case 6: return {RecipeStep::Xor{}};
      case 7: return {RecipeStep::Template{}};
      // Stands for kind 8; read_tag lets no larger number through.
      default: return {RecipeStep::ForEach{}};
    }
  }

  std::string text(const Node& v) const {
    if (v.type != Node::Type::String) type_fault(v, "a string");
    return v.text;
  }
  std::optional<std::string> optional_text(const Node& v) const {
    if (v.type == Node::Type::Null) return std::nullopt;
    return text(v);
  }
  std::optional<HeaderMap> headers(const Node& v) const {
    if (v.type == Node::Type::Null) return std::nullopt;
    if (v.type != Node::Type::Object) type_fault(v, "a map");
    HeaderMap map;
    // A repeated header name is not refused here, unlike a repeated step member: the later value
    // replaces the earlier.
    for (const Member& m : v.members) map.insert_or_assign(m.key, text(m.value));
    return map;
  }
  std::optional<std::uint64_t> group(const Node& v) const {
    switch (v.type) {
      case Node::Type::Null: return std::nullopt;
      case Node::Type::Unsigned: return v.u;
      // A signed integer is the right sort of value but outside u64, so it gets a value fault; a
      // float or a string gets a type fault.
      case Node::Type::Signed: value_fault(v, "u64");
      default: type_fault(v, "u64");
    }
  }
  bool boolean(const Node& v) const {
    if (v.type != Node::Type::Boolean) type_fault(v, "a boolean");
    return v.boolean;
  }
  std::vector<RecipeStep> steps(const Node& v) const {
    if (v.type != Node::Type::Array) type_fault(v, "a sequence");
    std::vector<RecipeStep> list;
    list.reserve(v.items.size());
    // Nested is set whatever this reader's own flag is, so steps at every depth below a ForEach
    // may use an index as tag.
    StepReader nested(reader_, true);
    for (const Node& item : v.items) list.push_back(nested.read(item));
    return list;
  }

  // Stores one member's value in the field of that name, in whichever kind has it.
  void set_field(RecipeStep& step, std::string_view name, const Node& v) const {
    // The name comes from the table and not from the text, so "from" arrives here as "input". The
    // two fields shared between kinds are handled first; the rest goes to the set_kind_field
    // overload for the kind held.
    std::visit(
        [&](auto& s) {
          if (name == "into") {
            s.into = optional_text(v);
            return;
          }
          // Tested at compile time because the kinds without an input, Fetch and Template, have no
          // such member to name.
          if constexpr (requires { s.input; }) {
            if (name == "input") {
              s.input = optional_text(v);
              return;
            }
          }
          set_kind_field(s, name, v);
        },
        step.kind);
  }

  // The last else takes whatever name remains in the kind's row, here "body". A field added to a
  // row needs its own branch, or its value would end up in that last field. The same holds for the
  // overloads below.
  void set_kind_field(RecipeStep::Fetch& s, std::string_view name, const Node& v) const {
    if (name == "url") s.url = text(v);
    else if (name == "method") s.method = optional_text(v);
    else if (name == "headers") s.headers = headers(v);
    else s.body = optional_text(v);
  }
  void set_kind_field(RecipeStep::JsonPath& s, std::string_view, const Node& v) const {
    s.path = text(v);
  }
  void set_kind_field(RecipeStep::Regex& s, std::string_view name, const Node& v) const {
    if (name == "pattern") s.pattern = text(v);
    else s.group = group(v);
  }
  void set_kind_field(RecipeStep::HtmlSelect& s, std::string_view name, const Node& v) const {
    if (name == "selector") s.selector = text(v);
    else s.attr = optional_text(v);
  }
  // The rows of this kind and the next hold just "input" and "into", which set_field has already
  // dealt with. The empty bodies exist because the visitor must compile for every kind.
  void set_kind_field(RecipeStep::Base64Decode&, std::string_view, const Node&) const {}
  void set_kind_field(RecipeStep::UrlDecode&, std::string_view, const Node&) const {}
  void set_kind_field(RecipeStep::Xor& s, std::string_view name, const Node& v) const {
    if (name == "key") s.key = text(v);
    else s.key_base64 = boolean(v);
  }
  void set_kind_field(RecipeStep::Template& s, std::string_view, const Node& v) const {
    s.template_ = text(v);
  }
  void set_kind_field(RecipeStep::ForEach& s, std::string_view name, const Node& v) const {
    if (name == "as") s.as = text(v);
    else if (name == "template") s.template_ = optional_text(v);
    else s.steps = steps(v);
  }

  const JsonReader& reader_;
  bool nested_;
};

}  // namespace

RecipeStep read_step(const JsonReader& reader, const Node& node, bool nested) {
  return StepReader(reader, nested).read(node);
}

std::vector<RecipeStep> read_step_list(JsonReader& reader) {
  std::vector<RecipeStep> list;
  reader.begin_array("a sequence");
  while (reader.next_element()) {
    // Each step is buffered and converted before the next is read, so a fault in one step is
    // raised before later text is looked at.
    const Node node = read_node(reader);
    list.push_back(read_step(reader, node, false));
  }
  reader.end_array();
  return list;
}

}  // namespace zelvik::recipe::schema
