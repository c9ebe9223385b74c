// The app-side records of the engine's JSON replies, and the one record sent in a request.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::engine_binding {

using Headers = std::map<std::string, std::string>;

// A reply field that is missing or has the wrong type. Decoders raise nothing else.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text form of any JSON value: strings as they are, numbers and literals as written,
// containers as compact JSON. Used where the engine's maps are read as string maps.
std::string textForm(const boost::json::value& value);

// A "headers" value: a map becomes a string-to-string map, anything else an empty one.
Headers readHeaders(const boost::json::value* value);

struct SourceDto {
    std::string id;
    std::string domain;
    std::string kind;
    std::string runtime;
    std::string version;
    std::string displayName;
    std::vector<std::string> mediaTypes;
    std::int64_t priority = 0;
    bool enabled = false;
    std::optional<std::string> requiredDecoder;

    static SourceDto fromJson(const boost::json::object& json);
    // Identity is id, domain, runtime and version.
    bool operator==(const SourceDto& other) const;
    std::size_t hash() const;
    std::string toString() const;
};

// A pair of sources: an anime catalogue and the video source it belongs to.
struct SourcePair {
    SourceDto catalog;
    SourceDto video;
};

struct PreparedStream {
    std::string sourceId;
    std::string url;  // the local proxy URL when the stream is proxied
    Headers headers;
    std::optional<std::string> sessionId;

    static PreparedStream fromJson(const boost::json::object& json);
    std::string toString() const;
};

struct ProxySessionHandle {
    std::string sessionId;
    std::string localUrl;

    static ProxySessionHandle fromJson(const boost::json::object& json);
    bool operator==(const ProxySessionHandle& other) const = default;
};

struct SelectionOutcome {
    std::string sourceId;
    std::string url;          // what to play: local when proxied
    std::string upstreamUrl;  // what was measured
    bool degraded = false;
    double bytesPerSec = 0;
    std::optional<std::string> sessionId;
    std::optional<std::int64_t> height;

    static SelectionOutcome fromJson(const boost::json::object& json);
    std::string toString() const;
};

struct StreamVariantDto {
    std::string sourceId;
    std::string url;
    Headers headers;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> declaredBandwidthBps;  // bits per second
    std::int64_t priorityRank = 0;                     // position of its source in the user's order
    std::optional<std::string> proxyDecoderId;
    std::optional<boost::json::object> proxyParams;

    // Absent optional fields are left out, never written as null.
    boost::json::object toJson() const;
};

struct IptvChannelDto {
    std::string id;
    std::string name;
    std::string streamUrl;
    std::optional<std::string> logoUrl;
    std::string group;
    std::optional<std::string> channelNumber;
    Headers headers;

    static IptvChannelDto fromJson(const boost::json::object& json);
    bool operator==(const IptvChannelDto& other) const { return id == other.id && streamUrl == other.streamUrl; }
};

struct SyncDomainResult {
    std::string domain;
    bool ok = false;
    std::optional<std::int64_t> revision;
    std::optional<std::string> error;

    static SyncDomainResult fromJson(const boost::json::object& json);
};

struct SyncAllResult {
    std::vector<SyncDomainResult> domains;
    bool hasSuccess() const;
};

}  // namespace zelvik::engine_binding

template <>
struct std::hash<zelvik::engine_binding::SourceDto> {
    std::size_t operator()(const zelvik::engine_binding::SourceDto& source) const noexcept { return source.hash(); }
};
