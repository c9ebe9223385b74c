/*
 * Drives the streaming JSON reader from text to filled records and checks both the values read and
 * the exact wording and position of each fault. Two small record readers, one calling the other on
 * the same JsonReader, stand in for real users of the reader. Fault tests go through helpers that
 * flatten a result to its message or "ok"; value tests go through helpers that hand back the
 * parsed value and record a test failure if there was an error. Tables of text and expected
 * message carry most of the cases, so a change in wording, in column counting or in the order of
 * checks shows up here as a string mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelvik/support/json.hpp"
#include "zelvik/support/json_reader.hpp"

using namespace zelvik::support;

namespace {

// A record shaped like the engine's own: required and optional members, a nested record with a
// second member name, lists, maps, an enum and a member kept whole.
struct Child {
  std::string id;
  bool on = true;
  std::int32_t weight = 0;
};

struct Sample {
  std::string name;
  std::uint8_t level = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::map<std::string, std::string> headers;
  // Index into kModes of read_sample, not the spelling: "off" is stored as 2, and an absent member
  // leaves 0, the same as "fast".
  std::size_t mode = 0;
  // Starts as an empty object because a default Json is null; the array-form test compares an
  // unread extra with Json::object().
  Json extra = Json::object();
  std::vector<Child> children;
};

// Takes a child in either form, {"key":"k"} or ["c",true,5], because the record reader yields a
// field index for both and the switch never sees which one was used.
Child read_child(JsonReader& r) {
  // The order here is a contract three times over: it numbers the switch cases, sets the positions
  // of the array form, and decides which missing member is named first. "key" is a second spelling
  // of "id"; giving both in one object counts as a duplicate and is reported as `id`.
  static constexpr JsonField kFields[] = {{"id", true, "key"}, {"on"}, {"weight"}};
  Child c;
  JsonRecordReader rec(r, "Child", kFields);
  // Yields the index of the next known member with the reader standing at its value, so each case
  // reads exactly that one value. Unknown members are passed over and never reach the switch.
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: c.id = r.read_string(); break;
      case 1: c.on = r.read_bool(); break;
      case 2: c.weight = r.read_integer<std::int32_t>(); break;
    }
  }
  rec.finish();
  return c;
}

Sample read_sample(JsonReader& r) {
  // read_variant returns the position of the matching name, so reordering this list changes the
  // stored numbers. Matching is exact: "Fast" is refused, and the message lists these names in
  // this order.
  static constexpr std::string_view kModes[] = {"fast", "slow", "off"};
  // Entries and case labels must stay in step, 0 to 7. The number of entries also appears in
  // messages, as in "expected struct Sample with 8 elements", so adding a member changes those
  // texts too.
  static constexpr JsonField kFields[] = {{"name", true}, {"level", true}, {"note"},  {"tags"},
                                         {"headers"},    {"mode"},        {"extra"}, {"children"}};
  Sample s;
  JsonRecordReader rec(r, "Sample", kFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: s.name = r.read_string(); break;
      case 1: s.level = r.read_integer<std::uint8_t>(); break;
      case 2: s.note = r.read_optional_string(); break;
      case 3: s.tags = r.read_string_array(); break;
      case 4: s.headers = r.read_string_map(); break;
      // The second argument is used only when the value is of the wrong kind: 1 gives "expected
      // enum Mode", while an unknown string gives the list of names instead.
      case 5: s.mode = r.read_variant(kModes, "enum Mode"); break;
      case 6: s.extra = r.read_value(); break;
      case 7:
        // Children are read in place by the same JsonReader, so a fault inside one carries its
        // line and column in the whole text, not an offset within the child.
        r.begin_array();
        while (r.next_element()) s.children.push_back(read_child(r));
        r.end_array();
        break;
    }
  }
  rec.finish();
  return s;
}

// Reduces a reading to one string so that faults can sit in tables. The result holds either the
// error or the value; the value is dropped here, so "ok" says only that the text was accepted. The
// message is copied into the returned string before the result goes away.
template <class F>
std::string outcome(std::string_view text, F read) {
  auto result = read_json_text(text, read);
  if (const auto* e = std::get_if<JsonReadError>(&result)) return e->what();
  return "ok";
}

std::string sample_outcome(std::string_view text) { return outcome(text, read_sample); }
// read_value takes JSON of any kind, so what this reports is a fault of syntax, number range or
// nesting, never a type mismatch.
std::string value_outcome(std::string_view text) { return outcome(text, [](JsonReader& r) { return r.read_value(); }); }

// ADD_FAILURE marks the test as failed but does not stop it, so a default Sample is returned and
// the caller's later checks still have something to look at.
Sample sample(std::string_view text) {
  auto result = read_json_text(text, read_sample);
  if (const auto* e = std::get_if<JsonReadError>(&result)) ADD_FAILURE() << e->what();
  return std::get_if<Sample>(&result) ? std::get<Sample>(result) : Sample{};
}

// Same pattern as sample, with a null Json after a failure.
Json value(std::string_view text) {
  auto result = read_json_text(text, [](JsonReader& r) { return r.read_value(); });
  if (const auto* e = std::get_if<JsonReadError>(&result)) ADD_FAILURE() << e->what();
  return std::get_if<Json>(&result) ? std::get<Json>(result) : Json();
}

struct Case {
  // Owns its characters: some cases build their text from temporary strings, which a view would
  // outlive.
  std::string text;
  std::string error;
};

}  // namespace

// Columns start at 1, count bytes and restart after a newline; 0 appears only when nothing was
// read. Bad UTF-8 is reported at the closing quote: the bytes ED A0 80 fill columns 2 to 4, so the
// fault is at 5. The 128th open bracket is refused at once, which is why 100000 brackets after a
// space fail at column 129.
TEST(JsonReader, SyntaxFaultsWithPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e400", "number out of range at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {R"("\u12x4")", "invalid escape at line 1 column 7"},
      {R"("\u00)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"[1,\r\n\t2,\n\n  ]", "trailing comma at line 4 column 3"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {" " + std::string(100000, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome(c.text), c.error) << c.text;
  // The other side of the limit: 127 levels are accepted, 128 are not.
  EXPECT_EQ(value_outcome(std::string(127, '[') + std::string(127, ']')), "ok");
}

// The column tells how far the reader had gone. In {"name":"x","level":300} the number ends at 23
// and is reported there; with [1] in its place the fault is at 20, the colon, as the bracket is
// not yet consumed. An absent required member is a "missing field" in an object but an "invalid
// length" in an array, where only the count is known.
TEST(JsonReader, RecordFaultsWithPositions) {
  const Case cases[] = {
      // Whole record of the wrong kind: a scalar is read, then reported.
      {R"("x")", R"(invalid type: string "x", expected struct Sample at line 1 column 3)"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {" null", "invalid type: null, expected struct Sample at line 1 column 5"},
      // Missing members: after the closing brace, first in declaration order.
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"level":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"x"})", "missing field `level` at line 1 column 12"},
      {"{\"Name\":\"x\",\n\"level\":1\n}", "missing field `name` at line 3 column 1"},
      // Duplicates: just past the repeated key, before its value.
      {R"({"name":"x","name":"y","level":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"x","name" :"y"})", "duplicate field `name` at line 1 column 19"},
      {R"({"name":"x","level":1,"children":[{"key":"a","id":"b"}]})",
       "duplicate field `id` at line 1 column 49"},
      // Types and ranges: just after a scalar, before a container.
      {R"({"name":5,"level":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"x","level":300})", "invalid value: integer `300`, expected u8 at line 1 column 23"},
      {R"({"name":"x","level":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 22"},
      {R"({"name":"x","level":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 23"},
      {R"({"name":"x","level":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 23"},
      {R"({"name":"x","level":"1"})", R"(invalid type: string "1", expected u8 at line 1 column 23)"},
      {R"({"name":"x","level":[1]})", "invalid type: sequence, expected u8 at line 1 column 20"},
      {R"({"name":"x","level":{}})", "invalid type: map, expected u8 at line 1 column 20"},
      {R"({"name":"x","level":true})", "invalid type: boolean `true`, expected u8 at line 1 column 24"},
      {R"({"name":"x","level":1,"mode":"Fast"})",
       "unknown variant `Fast`, expected one of `fast`, `slow`, `off` at line 1 column 35"},
      {R"({"name":"x","level":1,"mode":1})", "invalid type: integer `1`, expected enum Mode at line 1 column 30"},
      {R"({"name":"x","level":1,"note":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"({"name":"x","level":1,"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 35"},
      {R"({"name":"x","level":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"name":"x","level":1,"headers":[]})", "invalid type: sequence, expected a map at line 1 column 32"},
      {R"({"name":"x","level":"e\u0301"})", R"(invalid type: string "e\u{301}", expected u8 at line 1 column 29)"},
      {"{\"name\":\"x\",\"level\":\"\\\"a\\tb\"}",
       "invalid type: string \"\\\"a\\tb\", expected u8 at line 1 column 28"},
      {R"({"name":"x","level":1,"children":[{"on":false}]})", "missing field `id` at line 1 column 46"},
      {R"({"name":"x","level":1,"children":[{"id":"c","weight":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 63"},
      // A syntax fault inside a member passed over still ends the reading.
      {R"({"zz":[1,}],"name":"x","level":1})", "expected value at line 1 column 10"},
      {R"({"zz":"\x"})", "invalid escape at line 1 column 9"},
      {R"({"name":"x","level":1} {})", "trailing characters at line 1 column 24"},
      // The array form: positions, short arrays, extra elements.
      {"[]", "invalid length 0, expected struct Sample with 8 elements at line 1 column 2"},
      {R"(["x"])", "invalid length 1, expected struct Sample with 8 elements at line 1 column 5"},
      {R"(["x", 1, null, [], {}, "off", {}, [], 7])", "trailing characters at line 1 column 39"},
      {R"(["x", 1, null, [], {}, "off", {}, [], ])", "trailing comma at line 1 column 39"},
      {R"(["x",1,null,[],{},"off",{},[["c",false,-5,1]]])", "trailing characters at line 1 column 43"},
      {R"(["x",1,null,[],{},"off",{},[[]]])", "invalid length 0, expected struct Child with 3 elements at line 1 column 30"},
      {R"(["x",1,2])", "invalid type: integer `2`, expected a string at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_outcome(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingLimitCoversValuesPassedOver) {
  // The record's own brace uses one level, so 126 more reach the limit of 127. The text before the
  // brackets is 27 characters long, which puts the 127th bracket at column 27 + 127 = 154.
  const auto member = [](int levels) { return R"({"name":"x","level":1,"zz":)" + std::string(levels, '[') + std::string(levels, ']') + "}"; };
  EXPECT_EQ(sample_outcome(member(126)), "ok");
  EXPECT_EQ(sample_outcome(member(127)), "recursion limit exceeded at line 1 column 154");
  // The same depth for a member that is kept: its prefix is 30 characters, hence column 157.
  // Skipping and keeping must count levels alike.
  const auto kept = [](int levels) { return R"({"name":"x","level":1,"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}"; };
  EXPECT_EQ(sample_outcome(kept(126)), "ok");
  EXPECT_EQ(sample_outcome(kept(127)), "recursion limit exceeded at line 1 column 157");
}

TEST(JsonReader, ReadsObjectAndArrayForms) {
  const Sample s = sample(R"({
    "zz": {"deep": [1, {"x": null}], "s": "\u0000"}, "Level": "ignored",
    "name": "n\u00e9\ud83d\ude00\n\/", "level": 255, "note": null,
    "tags": ["a", "b"], "headers": {"B": "1", "A": "2", "B": "3"}, "mode": "off",
    "extra": {"b": 1, "a": [1.5, -2, 3, true, null, "s"], "b": {"c": []}},
    "children": [{"from": 1, "key": "k", "on": false}, ["c", true, -2147483648]]
  })");
  EXPECT_EQ(s.name, "n\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(s.level, 255);
  EXPECT_FALSE(s.note);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  // A repeated key in a map is no fault, unlike a repeated record member: the last value wins, so
  // B is "3".
  EXPECT_EQ(s.headers, (std::map<std::string, std::string>{{"A", "2"}, {"B", "3"}}));
  EXPECT_EQ(s.mode, 2u);
  // The last value wins inside a kept value as well, and keys are written in sorted order, so "a"
  // comes first although "b" was read first.
  EXPECT_EQ(write_json(s.extra), R"({"a":[1.5,-2,3,true,null,"s"],"b":{"c":[]}})");
  // Must be ASSERT, since the lines below index both elements.
  ASSERT_EQ(s.children.size(), 2u);
  EXPECT_EQ(s.children[0].id, "k");
  EXPECT_FALSE(s.children[0].on);
  EXPECT_EQ(s.children[1].id, "c");
  EXPECT_EQ(s.children[1].weight, INT32_MIN);

  // Positions may stop early; the rest keep their defaults; null means what it means by name.
  const Sample a = sample(R"(["x", 7, "why", ["t"]])");
  EXPECT_EQ(a.name, "x");
  EXPECT_EQ(a.level, 7);
  EXPECT_EQ(a.note, "why");
  EXPECT_EQ(a.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(a.mode, 0u);
  EXPECT_EQ(a.extra, Json::object());
}

TEST(JsonReader, NumbersKeepTheirLiteralKind) {
  EXPECT_TRUE(value("18446744073709551615").is_number_unsigned());
  EXPECT_EQ(value("18446744073709551615").get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(value("-9223372036854775808").get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(value("-1").is_number_integer() && !value("-1").is_number_unsigned());
  // The first two lie one past the unsigned and signed 64-bit ranges and fall back to double; the
  // others are floats because of a fraction or exponent, even where the value is whole.
  for (const char* as_float : {"18446744073709551616", "-9223372036854775809", "-0.0", "1.0", "1e0", "2E-3"})
    EXPECT_TRUE(value(as_float).is_number_float()) << as_float;
  // Checked by sign bit because -0.0 == 0.0 would hide a lost sign.
  EXPECT_TRUE(std::signbit(value("-0.0").get<double>()));
  // -0 is an integer literal: the integer 0, in range for unsigned members too.
  EXPECT_TRUE(value("-0").is_number_integer());
  EXPECT_EQ(write_json(value("-0")), "0");
  EXPECT_EQ(sample(R"({"name":"x","level":-0})").level, 0);
  EXPECT_EQ(value("0.1").get<double>(), 0.1);
  // Underflow quietly gives zero, whereas overflow such as 1e400 is a fault.
  EXPECT_EQ(value("1e-400").get<double>(), 0.0);
  EXPECT_EQ(value("4.9406564584124654e-324").get<double>(), 4.9406564584124654e-324);

  const auto u64 = [](JsonReader& r) { return r.read_integer<std::uint64_t>(); };
  // Too large for 64 bits, the literal is already a double when the type is checked, so this is
  // "invalid type". The i32 case below still fits a 64-bit integer and fails on range instead, as
  // "invalid value".
  EXPECT_EQ(outcome("18446744073709551616", u64),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  const auto i32 = [](JsonReader& r) { return r.read_integer<std::int32_t>(); };
  EXPECT_EQ(outcome("-2147483649", i32), "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(outcome("-2147483648", i32), "ok");
  const auto f64 = [](JsonReader& r) { return r.read_double(); };
  EXPECT_EQ(outcome("\"1\"", f64), "invalid type: string \"1\", expected f64 at line 1 column 3");
}

TEST(JsonReader, MessagePieces) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  // The wording depends on the number of names: none, one, two joined by "or", and from three on
  // the "one of" list seen in the record faults.
  EXPECT_EQ(json_unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(json_unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json_unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(json_unexpected(Json(5u)), "integer `5`");
  EXPECT_EQ(json_unexpected(Json(-5)), "integer `-5`");
  // The ".0" is kept so that a float is never mistaken for an integer in a message.
  EXPECT_EQ(json_unexpected(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(json_unexpected(Json(false)), "boolean `false`");
  EXPECT_EQ(json_unexpected(Json("a\"\n")), "string \"a\\\"\\n\"");
  EXPECT_EQ(json_unexpected(Json::array()), "sequence");
  EXPECT_EQ(json_unexpected(Json::object()), "map");
  EXPECT_EQ(json_unexpected(Json()), "null");

  // what() carries the position, message() the bare text.
  const JsonReadError e("missing field `x`", 3, 7);
  EXPECT_STREQ(e.what(), "missing field `x` at line 3 column 7");
  EXPECT_EQ(e.message(), "missing field `x`");
}
