/*
 * Asks two web services for the parts of a video that can be skipped and returns them as labelled
 * intervals sorted by start time. Each lookup builds a URL, awaits the JSON reply, reads its
 * entries one by one and sorts what it collected. Damage is handled at two levels: an unusable
 * segment is usually skipped alone, while a field of the wrong kind in certain places throws and
 * empties the whole answer. Callers never see these errors, only an empty list.
 */
#include "core/services/skip_service.hpp"

#include "core/api/api_client_factory.hpp"

#include <QString>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelvik::app {

namespace json = boost::json;

namespace {

using std::chrono::milliseconds;

// Longer than any programme: anything beyond reads as no time at all.
constexpr double kMaxMilliseconds = 1e11;

// A malformed reply: the whole answer becomes an empty list.
struct MalformedReply : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Converts to whole milliseconds: 90.5 seconds become 90500. Negative values within the limit are
// kept.
std::optional<milliseconds> fromNumber(double value, bool inMilliseconds) {
    const double ms = inMilliseconds ? value : value * 1000.0;
    // This must come before the rounding, because llround gives no dependable result for NaN,
    // infinity or values too large for its type.
    if (!std::isfinite(ms) || std::fabs(ms) > kMaxMilliseconds) return std::nullopt;
    return milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

// Keys ending in "_ms" hold milliseconds, the others seconds; numbers or decimal strings.
std::optional<milliseconds> readTime(const json::value& value, bool inMilliseconds) {
    if (value.is_number()) return fromNumber(value.to_number<double>(), inMilliseconds);
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromUtf8(value.get_string().data(), static_cast<qsizetype>(value.get_string().size()))
                                  .trimmed()
                                  .toDouble(&ok);
        if (ok) return fromNumber(parsed, inMilliseconds);
    }
    return std::nullopt;
}

// The first present key decides, even when its value then reads as none.
struct TimeKeys {
    const char* milliseconds;
    const char* seconds[2];
};
std::optional<milliseconds> segmentTime(const json::object& segment, const TimeKeys& keys) {
    // With a null "start_ms" next to "start": 5 the result is no time; the seconds key is not
    // tried.
    if (const json::value* v = segment.if_contains(keys.milliseconds)) return readTime(*v, true);
    for (const char* key : keys.seconds)
        if (const json::value* v = segment.if_contains(key)) return readTime(*v, false);
    return std::nullopt;
}

// Start and end choose their units separately, so "start": 10 with "end_ms": 25500 gives 10000 to
// 25500 ms. A segment lacking a readable time, or whose end is not after its start, is dropped
// without an error.
void addSegment(std::vector<SkipInterval>& out, const json::object& segment, std::string label) {
    const auto start = segmentTime(segment, {"start_ms", {"start", "startTime"}});
    const auto end = segmentTime(segment, {"end_ms", {"end", "endTime"}});
    if (start && end && *start < *end) out.push_back({*start, *end, std::move(label)});
}

// Throws on anything but text, which discards the whole reply and not just this segment.
std::string lowerText(const json::value& value) {
    if (!value.is_string()) throw MalformedReply("label is not text");
    return QString::fromUtf8(value.get_string().data(), static_cast<qsizetype>(value.get_string().size()))
        .toLower()
        .toStdString();
}

// Reads both layouts an entry may have: segments under a key that names their kind, and a
// "segments" list whose elements carry their own type. What it finds is appended to the intervals
// already collected.
void readMediaEntry(std::vector<SkipInterval>& out, const json::object& entry) {
    static constexpr std::pair<const char*, const char*> kNamed[] = {
        {"intro", "Intro"}, {"recap", "Recap"}, {"credits", "Credits"}, {"outro", "Outro"}, {"preview", "Preview"}};
    for (const auto& [key, label] : kNamed) {
        const json::value* value = entry.if_contains(key);
        if (!value) continue;
        // A named key may hold a list of segments or a single one; other values, null included,
        // are ignored.
        if (const json::array* list = value->if_array()) {
            for (const json::value& element : *list)
                if (const json::object* segment = element.if_object()) addSegment(out, *segment, label);
        } else if (const json::object* segment = value->if_object()) {
            addSegment(out, *segment, label);
        }
    }
    const json::value* segments = entry.if_contains("segments");
    // A missing or null list is normal, but any other value that is not a list rejects the reply.
    if (!segments || segments->is_null()) return;
    const json::array* list = segments->if_array();
    if (!list) throw MalformedReply("segments is not a list");
    for (const json::value& element : *list) {
        const json::object* segment = element.if_object();
        if (!segment) continue;
        const json::value* type = segment->if_contains("type");
        // The second key is tried when the first is missing or null; with neither, the kind is
        // "intro".
        if (!type || type->is_null()) type = segment->if_contains("segment_type");
        const std::string kind = type && !type->is_null() ? lowerText(*type) : std::string("intro");
        // These are substring tests tried in order, so "end_credits" becomes "Credits" and "outro"
        // becomes "Outro". A kind that matches none is labelled "Intro".
        const char* label = kind.find("credit") != std::string::npos  ? "Credits"
                            : kind.find("recap") != std::string::npos ? "Recap"
                            : kind.find("out") != std::string::npos   ? "Outro"
                                                                      : "Intro";
        addSegment(out, *segment, label);
    }
}

// Accepts only integers that fit a signed 64-bit value. A JSON 1.0 is a double and the text "1" a
// string, so both throw.
std::int64_t requireInteger(const json::value& value) {
    if (value.is_int64()) return value.get_int64();
    if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get_uint64());
    throw MalformedReply("not an integer");
}

// The stable sort keeps intervals with equal starts in the order they were read.
void sortByStart(std::vector<SkipInterval>& intervals) {
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const SkipInterval& a, const SkipInterval& b) { return a.start < b.start; });
}

// Passing an error code makes the parser report bad input through it, and this turns it into the
// same exception as other malformed replies. An empty body counts as bad input too.
json::value parseBody(const QByteArray& body) {
    json::error_code ec;
    json::value value = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())), ec);
    if (ec) throw MalformedReply("reply is not JSON");
    return value;
}

}  // namespace

// Shared by the service and its running lookups, so a lookup can finish after the service is
// destroyed.
struct SkipService::Impl {
    std::string introDbUrl;
    std::string aniSkipUrl;
    ApiClient http;

    // Takes a complete URL, as the client is set up here without a base address. The caller must
    // keep this object alive until the task ends; both lookups do so with their own shared
    // pointer.
    QCoro::Task<json::value> get(std::string url) {
        RequestOptions request;
        request.path = QString::fromStdString(url);
        auto fetching = http.fetch(std::move(request));
        const ApiResponse response = co_await fetching;
        co_return parseBody(response.body);
    }
};

namespace {
ApiClientOptions skipClientOptions(const RetryHooks* hooks) {
    ApiClientOptions options;
    options.headers.emplace_back("User-Agent", SkipService::kUserAgent);
    options.headers.emplace_back("Accept", "application/json");
    options.connectTimeout = SkipService::kTimeout;
    options.receiveTimeout = SkipService::kTimeout;
    // Without hooks the options keep their default retry behaviour. The hooks are copied, so the
    // caller's object need not outlive this call.
    if (hooks) options.retryHooks = *hooks;
    return options;
}
}  // namespace

SkipService::SkipService(std::string introDbUrl, std::string aniSkipUrl)
    : m_impl(std::make_shared<Impl>(
          Impl{std::move(introDbUrl), std::move(aniSkipUrl), ApiClientFactory::create(skipClientOptions(nullptr))})) {}

SkipService::SkipService(std::string introDbUrl, std::string aniSkipUrl, const RetryHooks& retryHooks)
    : m_impl(std::make_shared<Impl>(Impl{std::move(introDbUrl), std::move(aniSkipUrl),
                                         ApiClientFactory::create(skipClientOptions(&retryHooks))})) {}

SkipService::~SkipService() = default;

QCoro::Task<std::vector<SkipInterval>> SkipService::getTmdbSkipTimes(std::int64_t tmdbId,
                                                                     std::optional<std::int64_t> season,
                                                                     std::optional<std::int64_t> episode) {
    std::shared_ptr<Impl> impl = m_impl;
    std::vector<SkipInterval> intervals;
    try {
        // Both numbers are needed; with only one of them the request goes by the id alone, and
        // list entries are not filtered by episode.
        const bool episodic = season && episode;
        std::string url = impl->introDbUrl + "/v2/media?tmdb_id=" + std::to_string(tmdbId);
        if (episodic) url += "&season=" + std::to_string(*season) + "&episode=" + std::to_string(*episode);
        auto getting = impl->get(std::move(url));
        const json::value reply = co_await getting;
        // Three reply shapes are accepted: a list of entries, an object with a "data" list, or an
        // object that is itself the entry. Any other JSON value yields no intervals.
        if (const json::array* list = reply.if_array()) {
            for (const json::value& element : *list) {
                const json::object* entry = element.if_object();
                if (!entry) continue;
                const json::value* s = entry->if_contains("season");
                const json::value* e = entry->if_contains("episode");
                // An entry that lacks either number is kept, as there is nothing to compare. If
                // both are present, a season or episode that is compared and is not an integer
                // throws.
                if (episodic && s && e && (requireInteger(*s) != *season || requireInteger(*e) != *episode)) continue;
                readMediaEntry(intervals, *entry);
            }
        } else if (const json::object* map = reply.if_object()) {
            const json::value* data = map->if_contains("data");
            if (data && data->is_array()) {
                for (const json::value& element : data->get_array())
                    if (const json::object* entry = element.if_object()) readMediaEntry(intervals, *entry);
            } else {
                readMediaEntry(intervals, *map);
            }
        }
    } catch (const std::exception&) {
        // A new empty list, because the collected one may already hold segments read before the
        // failure. Network errors and malformed replies look the same to the caller.
        co_return std::vector<SkipInterval>{};
    }
    // Needed because entries are read kind by kind, so a recap that precedes the intro is still
    // collected after it.
    sortByStart(intervals);
    co_return intervals;
}

QCoro::Task<std::vector<SkipInterval>> SkipService::getAnimeSkipTimes(std::int64_t malId, std::int64_t episode) {
    std::shared_ptr<Impl> impl = m_impl;
    std::vector<SkipInterval> intervals;
    try {
        auto getting = impl->get(impl->aniSkipUrl + "/v2/skip-times/" + std::to_string(malId) + "/" +
                                 std::to_string(episode) +
                                 "?types=op&types=ed&types=recap&types=mixed-op&types=mixed-ed&episodeLength=0");
        const json::value reply = co_await getting;
        const json::object* map = reply.if_object();
        const json::value* found = map ? map->if_contains("found") : nullptr;
        // A missing or false "found" is an ordinary answer without intervals, not an error.
        if (!found || !found->is_bool() || !found->get_bool()) co_return intervals;
        const json::value* results = map->if_contains("results");
        if (results && !results->is_null()) {
            const json::array* list = results->if_array();
            if (!list) throw MalformedReply("results is not a list");
            for (const json::value& element : *list) {
                const json::object* result = element.if_object();
                if (!result) continue;
                const json::value* interval = result->if_contains("interval");
                // A result without an interval is skipped, but an interval that is not an object
                // rejects the whole reply below.
                if (!interval || interval->is_null()) continue;
                const json::object* times = interval->if_object();
                if (!times) throw MalformedReply("interval is not a map");
                const json::value* startTime = times->if_contains("startTime");
                const json::value* endTime = times->if_contains("endTime");
                if (!startTime || startTime->is_null() || !endTime || endTime->is_null()) continue;
                // Stricter than the other lookup: times given as text are not converted here but
                // reject the reply.
                if (!startTime->is_number() || !endTime->is_number()) throw MalformedReply("time is not a number");
                // Times are in seconds here, so 85.25 becomes 85250 ms.
                const auto start = fromNumber(startTime->to_number<double>(), false);
                const auto end = fromNumber(endTime->to_number<double>(), false);
                if (!start || !end || !(*start < *end)) continue;
                const json::value* type = result->if_contains("skipType");
                const std::string kind = type && !type->is_null() ? lowerText(*type) : std::string("op");
                // "ed" is tested first, so "ed" and "mixed-ed" give "Ending", while "op",
                // "mixed-op" and a missing type end up as "Opening".
                const char* label = kind.find("ed") != std::string::npos      ? "Ending"
                                    : kind.find("recap") != std::string::npos ? "Recap"
                                                                              : "Opening";
                intervals.push_back({*start, *end, label});
            }
        }
    } catch (const std::exception&) {
        co_return std::vector<SkipInterval>{};
    }
    sortByStart(intervals);
    co_return intervals;
}

}  // namespace zelvik::app

// Multiplying by 31 between the fields makes their order count: where integers hash to themselves,
// start 1 and end 2 contribute 33, and the reverse 63. Overflow simply wraps, as size_t is
// unsigned. Intervals that compare equal must hash alike, so any change to their equality has to
// be matched here.
std::size_t std::hash<zelvik::app::SkipInterval>::operator()(const zelvik::app::SkipInterval& interval) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(interval.start.count());
    h = h * 31 + std::hash<std::int64_t>{}(interval.end.count());
    return h * 31 + std::hash<std::string>{}(interval.label);
}
