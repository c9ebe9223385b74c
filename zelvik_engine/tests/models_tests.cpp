/*
 * Checks how the engine binding's record types are decoded from JSON and, for stream variants,
 * written back. Input text becomes an object through obj, goes to a type's fromJson, and is judged
 * by the resulting fields or by the FormatError text that formatErrorOf returns. A bad required
 * string must give an exact message, while an optional field of the wrong type falls back to a
 * default without an error. The tests share only constant input, so their order does not matter.
 */
#include "zelvik/engine_binding/models.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace zelvik::engine_binding {
namespace {

namespace json = boost::json;

// Returns the object by value, so it outlives the parsed temporary and a test can edit it freely.
// Malformed text or a top level that is not an object throws.
json::object obj(const char* text) { return json::parse(text).as_object(); }

// An empty result means that no FormatError was thrown. Other exception types pass through to the
// test framework.
template <typename F>
std::string formatErrorOf(F&& decode) {
    try {
        decode();
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

// Priority 3 and enabled true differ from the fallbacks 0 and false, so a test that spoils one of
// them can see the fallback take effect.
constexpr const char* kSource =
    R"({"id":"a","domain":"vod","kind":"video","runtime":"wasm","version":"1","displayName":"A","description":"d",
        "mediaTypes":["movie",7,"tv"],"priority":3,"enabled":true,"requiredDecoder":"dec"})";

TEST(SourceDto, ReadsFieldsByType) {
    const SourceDto full = SourceDto::fromJson(obj(kSource));
    // The 7 in the input is dropped, and the strings around it keep their order.
    EXPECT_EQ(full.mediaTypes, (std::vector<std::string>{"movie", "tv"}));
    EXPECT_EQ(full.priority, 3);
    EXPECT_TRUE(full.enabled);
    EXPECT_EQ(full.requiredDecoder, "dec");

    struct Row {
        const char* key;
        json::value value;
        std::function<void(const SourceDto&)> check;
    };
    // Types must match exactly: 3.0 is a double and 1 is not a bool, so neither is converted.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and also gives 0.
    const Row rows[] = {
        {"priority", 3.0, [](auto& s) { EXPECT_EQ(s.priority, 0); }},
        {"priority", "3", [](auto& s) { EXPECT_EQ(s.priority, 0); }},
        {"priority", json::parse("9223372036854775808"), [](auto& s) { EXPECT_EQ(s.priority, 0); }},
        {"enabled", "true", [](auto& s) { EXPECT_FALSE(s.enabled); }},
        {"enabled", 1, [](auto& s) { EXPECT_FALSE(s.enabled); }},
        {"mediaTypes", "movie", [](auto& s) { EXPECT_TRUE(s.mediaTypes.empty()); }},
        {"requiredDecoder", nullptr, [](auto& s) { EXPECT_FALSE(s.requiredDecoder); }},
        {"requiredDecoder", 4, [](auto& s) { EXPECT_FALSE(s.requiredDecoder); }},
    };
    for (const Row& row : rows) {
        // The brackets build a std::string first; row.key + " = " would add two pointers and not
        // compile.
        SCOPED_TRACE(row.key + (" = " + json::serialize(row.value)));
        // A fresh object per row keeps one row's bad value out of the next.
        json::object map = obj(kSource);
        map[row.key] = row.value;
        row.check(SourceDto::fromJson(map));
    }
}

TEST(SourceDto, RequiredFieldsInOrder) {
    const char* order[] = {"id", "domain", "kind", "runtime", "version", "displayName", "description"};
    json::object map = obj(kSource);
    // Each missing field is named while every earlier one is present; a later one missing too
    // does not change the message.
    for (int i = 6; i >= 0; --i) {
        // The number 1 makes the field present but of the wrong type. Bad fields pile up from the
        // end: at i = 4 version, displayName and description are all 1, and the message must name
        // version.
        map[order[i]] = 1;
        EXPECT_EQ(formatErrorOf([&] { SourceDto::fromJson(map); }),
                  std::string("SourceDto.") + order[i] + " must be a string");
    }
    // The loop left all the required fields spoiled, so start again. An absent key must give the
    // same message as a wrong type.
    map = obj(kSource);
    map.erase("description");
    EXPECT_EQ(formatErrorOf([&] { SourceDto::fromJson(map); }), "SourceDto.description must be a string");
}

TEST(SourceDto, IdentityIsIdDomainRuntimeVersion) {
    SourceDto a = SourceDto::fromJson(obj(kSource));
    SourceDto b = a;
    b.kind = "html";
    b.displayName = "B";
    b.priority = 9;
    EXPECT_EQ(a, b);
    // Equal sources must hash alike, or an unordered_set could keep both.
    EXPECT_EQ(a.hash(), b.hash());
    b.version = "2";
    EXPECT_NE(a, b);
    std::unordered_set<SourceDto> set{a, b};
    EXPECT_EQ(set.size(), 2u);
    // The text omits version, so two unequal sources can print the same.
    EXPECT_EQ(a.toString(), "SourceDto(id: a, domain: vod, kind: video, runtime: wasm)");
}

TEST(Records, RequiredStringsInOrderWithTheSharedMessage) {
    struct Row {
        const char* name;
        std::function<void(const json::object&)> decode;
        const char* full;
        // Must follow the order in which the decoder checks the fields, because the reverse walk
        // below depends on it.
        std::vector<const char*> required;
    };
    const Row rows[] = {
        {"PreparedStream", [](auto& m) { PreparedStream::fromJson(m); },
         R"({"sourceId":"s","url":"u","upstreamUrl":"v"})", {"sourceId", "url", "upstreamUrl"}},
        {"ProxySessionHandle", [](auto& m) { ProxySessionHandle::fromJson(m); }, R"({"sessionId":"s","localUrl":"l"})",
         {"sessionId", "localUrl"}},
        {"SelectionOutcome", [](auto& m) { SelectionOutcome::fromJson(m); },
         R"({"sourceId":"s","url":"u","upstreamUrl":"v"})", {"sourceId", "url", "upstreamUrl"}},
        {"IptvChannelDto", [](auto& m) { IptvChannelDto::fromJson(m); }, R"({"id":"1","name":"n","streamUrl":"s"})",
         {"id", "name", "streamUrl"}},
        {"SyncDomainResult", [](auto& m) { SyncDomainResult::fromJson(m); }, R"({"domain":"vod"})", {"domain"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The unspoiled input must decode first, which shows that later errors come from the
        // nulls.
        EXPECT_EQ(formatErrorOf([&] { row.decode(obj(row.full)); }), "");
        json::object map = obj(row.full);
        // For PreparedStream, upstreamUrl becomes null first, then url, then sourceId; each time
        // the earliest bad field is the one reported.
        for (auto it = row.required.rbegin(); it != row.required.rend(); ++it) {
            map[*it] = nullptr;
            EXPECT_EQ(formatErrorOf([&] { row.decode(map); }),
                      std::string("missing or non-string field \"") + *it + "\"");
        }
    }
}

TEST(Records, OptionalFieldsTakeTheirDefaults) {
    const auto stream = PreparedStream::fromJson(
        obj(R"({"sourceId":"s","url":"u","upstreamUrl":"v","headers":{"A":5,"B":"b","C":true,"D":1.5,"E":null,"F":[1]},"sessionId":7})"));
    // Header values that are not strings become their JSON text, so null gives "null" and [1]
    // gives "[1]", while a string stays unquoted.
    EXPECT_EQ(stream.headers,
              (Headers{{"A", "5"}, {"B", "b"}, {"C", "true"}, {"D", "1.5"}, {"E", "null"}, {"F", "[1]"}}));
    EXPECT_FALSE(stream.sessionId);
    EXPECT_EQ(stream.toString(), "PreparedStream(sourceId: s, url: u, proxied: false)");
    EXPECT_TRUE(PreparedStream::fromJson(obj(R"({"sourceId":"s","url":"u","upstreamUrl":"v","headers":["A"]})"))
                    .headers.empty());

    const auto outcome =
        SelectionOutcome::fromJson(obj(R"({"sourceId":"s","url":"u","upstreamUrl":"v","bytesPerSec":1500,"height":"720","degraded":"yes"})"));
    // The integer 1500 is accepted for this floating-point field, whereas integer fields refuse
    // doubles.
    EXPECT_EQ(outcome.bytesPerSec, 1500.0);
    EXPECT_FALSE(outcome.height);
    EXPECT_FALSE(outcome.degraded);
    const auto measured = SelectionOutcome::fromJson(
        obj(R"({"sourceId":"s","url":"u","upstreamUrl":"v","bytesPerSec":"fast","height":1080,"degraded":true,"sessionId":"x"})"));
    EXPECT_EQ(measured.bytesPerSec, 0.0);
    EXPECT_EQ(measured.height, 1080);
    EXPECT_EQ(measured.toString(), "SelectionOutcome(sourceId: s, url: u, degraded: true, proxied: true)");

    const auto channel = IptvChannelDto::fromJson(
        obj(R"({"id":"1","name":"n","streamUrl":"s","group":null,"logoUrl":3,"channelNumber":"12"})"));
    EXPECT_EQ(channel.group, "Uncategorized");
    EXPECT_FALSE(channel.logoUrl);
    EXPECT_EQ(channel.channelNumber, "12");
    IptvChannelDto other = channel;
    other.name = "m";
    // The name differs, yet the channels stay equal, so name is not part of a channel's identity.
    EXPECT_EQ(channel, other);

    const auto domain = SyncDomainResult::fromJson(obj(R"({"domain":"vod","ok":"true","revision":4.0,"error":"e","resolverCount":3})"));
    EXPECT_FALSE(domain.ok);
    // 4.0 is a double, so revision stays empty and is not rounded to 4.
    EXPECT_FALSE(domain.revision);
    EXPECT_EQ(domain.error, "e");
}

TEST(StreamVariantDto, WritesOnlyPresentKeysInOrder) {
    StreamVariantDto plain;
    plain.sourceId = "s";
    plain.url = "https://u/";
    plain.priorityRank = 2;
    // Comparing text also fixes the key order. Empty headers are still written as {}, but unset
    // optional fields leave no key, not even a null.
    EXPECT_EQ(json::serialize(plain.toJson()), R"({"sourceId":"s","url":"https://u/","headers":{},"priorityRank":2})");

    StreamVariantDto full = plain;
    full.headers = {{"Referer", "r"}};
    full.height = 720;
    full.declaredBandwidthBps = 2500000;
    full.proxyDecoderId = "dec";
    full.proxyParams = json::object{{"key", "k"}};
    // height and declaredBandwidthBps belong between headers and priorityRank, whatever order the
    // members were set in.
    EXPECT_EQ(json::serialize(full.toJson()),
              R"({"sourceId":"s","url":"https://u/","headers":{"Referer":"r"},"height":720,)"
              R"("declaredBandwidthBps":2500000,"priorityRank":2,"proxyDecoderId":"dec","proxyParams":{"key":"k"}})");
}

}  // namespace
}  // namespace zelvik::engine_binding
