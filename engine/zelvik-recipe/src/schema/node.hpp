// A JSON value read whole with its place in the text, members kept in document order and
// repeated names kept. Steps are read through it because their tag may stand after the members
// it governs, and a repeated member must still be refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelvik/support/json_reader.hpp"

namespace zelvik::recipe::schema {

struct Member;

struct Node {
  enum class Type : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
  // Offsets of the value's first byte and of the byte after it.
  std::size_t begin = 0;
  std::size_t end = 0;

  bool is_container() const noexcept { return type == Type::Array || type == Type::Object; }
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // where a fault about the key itself is reported
  Node value;
};

Node read_node(support::JsonReader& reader);

// The value as type and value faults name it: "integer `5`", "sequence", ...
std::string describe(const Node& node);

// Where a type or value fault on the node is reported: after a scalar, before a container.
inline std::size_t fault_offset(const Node& node) noexcept {
  return node.is_container() ? node.begin : node.end;
}

}  // namespace zelvik::recipe::schema
