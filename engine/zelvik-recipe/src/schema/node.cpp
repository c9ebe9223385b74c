/*
 * Builds a tree of Node values from a JSON reader by recursive descent, and later words a node for
 * fault messages. read_node notes where each value starts and ends, then fills the payload that
 * matches its type; describe switches on that type and reads the same payload. Object members are
 * appended without a check for repeats, which is left to whoever walks the tree.
 */
#include "schema/node.hpp"

#include <utility>

#include "zelvik/support/json.hpp"

namespace zelvik::recipe::schema {

using support::Json;
using support::JsonReader;
using support::JsonToken;

Node read_node(JsonReader& reader) {
  Node node;
  const JsonToken token = reader.peek();
  // Taken after peek() and before anything is consumed, because begin must mark the value itself.
  node.begin = reader.offset();
  switch (token) {
    case JsonToken::Array:
      node.type = Node::Type::Array;
      reader.begin_array();
      while (reader.next_element()) node.items.push_back(read_node(reader));
      reader.end_array();
      break;
    case JsonToken::Object: {
      node.type = Node::Type::Object;
      reader.begin_object();
      std::string key;
      while (reader.next_key(key)) {
        Member member;
        member.key = key;
        // Must be noted before the value is read: afterwards the reader stands past the value and
        // the key's place is lost.
        member.key_end = reader.offset();
        member.value = read_node(reader);
        node.members.push_back(std::move(member));
      }
      reader.end_object();
      break;
    }
    default: {
      Json value = reader.read_value();
      switch (value.type()) {
        case Json::value_t::boolean:
          node.type = Node::Type::Boolean;
          node.boolean = value.get<bool>();
          break;
        case Json::value_t::number_unsigned:
          node.type = Node::Type::Unsigned;
          node.u = value.get<std::uint64_t>();
          break;
        case Json::value_t::number_integer:
          node.type = Node::Type::Signed;
          node.i = value.get<std::int64_t>();
          break;
        case Json::value_t::number_float:
          node.type = Node::Type::Float;
          node.f = value.get<double>();
          break;
        case Json::value_t::string:
          node.type = Node::Type::String;
          node.text = std::move(value.get_ref<std::string&>());
          break;
        // Null itself lands here, as does any value type without a case above.
        default: node.type = Node::Type::Null; break;
      }
    }
  }
  node.end = reader.offset();
  return node;
}

std::string describe(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return "null";
    // Scalars are wrapped in Json again so that one support function words them all; containers
    // get a fixed word without their contents.
    case Node::Type::Boolean: return support::json_unexpected(Json(node.boolean));
    case Node::Type::Unsigned: return support::json_unexpected(Json(node.u));
    case Node::Type::Signed: return support::json_unexpected(Json(node.i));
    case Node::Type::Float: return support::json_unexpected(Json(node.f));
    case Node::Type::String: return support::json_unexpected(Json(node.text));
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "null";
}

}  // namespace zelvik::recipe::schema
