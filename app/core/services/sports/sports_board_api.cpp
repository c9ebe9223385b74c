/*
 * Keeps one parsed copy of the events feed and serves it whole or as one sorted category. Both
 * public fetches go through Impl::fetch, which answers from the cache while it is fresh, else
 * joins the running download or starts one. A download replaces the cached events only once a new
 * body has parsed, so a failure leaves the last good ones in place. The static coroutines hold the
 * shared Impl by value, so a fetch can outlive the handle that began it.
 */
#include "core/services/sports/sports_board_api.hpp"

#include "core/async/shared_task.hpp"
#include "core/services/ascii_text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace zelvik::app {
namespace json = boost::json;

namespace {

using Events = std::vector<SportsEvent>;

// The league and name split at every run of characters other than a-z and 0-9 hold "nba".
bool isNbaEvent(const SportsEvent& event) {
    // The space keeps the end of the league from joining the start of the name. "WNBA" gives the
    // word "wnba" and does not match, while "NBA: Finals" gives "nba" and does.
    const std::string text = ascii::lower(event.league.value_or("") + " " + event.name);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto isWord = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        while (i < text.size() && !isWord(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && isWord(text[i])) ++i;
        if (std::string_view(text).substr(start, i - start) == "nba") return true;
    }
    return false;
}

}  // namespace

struct SportsBoardApi::Impl {
    ApiClient client;
    QString feedUrl;
    ServiceClocks clocks;
    std::optional<Events> cache;
    std::optional<std::int64_t> fetchedSteadyMs;
    std::optional<std::string> etag;
    // Empty when no download is running; the download clears it itself, on success and on failure.
    std::optional<SharedTask<Events>> inFlight;

    static QCoro::Task<Events> download(std::shared_ptr<Impl> self) {
        try {
            RequestOptions request;
            request.path = self->feedUrl;
            request.sendTimeout = request.receiveTimeout = kTimeout;
            // Without cached events the tag is held back, since a 304 reply would then leave
            // nothing to return.
            if (self->etag && self->cache) putHeader(request.headers, "If-None-Match", QByteArray::fromStdString(*self->etag));
            request.validateStatus = [](int status) { return (status >= 200 && status < 300) || status == 304; };
            ApiResponse response = co_await self->client.fetch(std::move(request));

            if (response.statusCode == 304 && self->cache) {
                self->fetchedSteadyMs = self->clocks.steadyMs();
                self->inFlight.reset();
                co_return Events(*self->cache);
            }
            // Unreadable JSON leaves the body null, so it ends in the same error as JSON that is
            // not an array.
            json::value body;
            try {
                body = json::parse(json::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
            } catch (const std::exception&) {
            }
            if (!body.is_array()) throw std::runtime_error("Playable streams feed: expected JSON array");
            Events events;
            for (const json::value& element : body.get_array())
                if (element.is_object()) events.push_back(SportsEvent::fromJson(element.get_object()));

            self->cache = events;
            self->fetchedSteadyMs = self->clocks.steadyMs();
            // Cleared first, so a reply without a tag does not leave an older body's tag beside
            // the new events.
            self->etag.reset();
            if (auto tag = response.header("etag")) self->etag = tag->toStdString();
            self->inFlight.reset();
            co_return events;
        } catch (...) {
            self->inFlight.reset();
            throw;
        }
    }

    static QCoro::Task<Events> fetch(std::shared_ptr<Impl> self, bool force) {
        if (!force && self->cache && self->fetchedSteadyMs) {
            // With a limit of 60,000 ms, an age of 59,999 is served from the cache and 60,000
            // downloads again. A negative age also counts as stale.
            const std::int64_t age = self->clocks.steadyMs() - *self->fetchedSteadyMs;
            if (age >= 0 && age < kFreshForMs) co_return Events(*self->cache);
        }
        if (!self->inFlight) {
            SharedTask<Events> task(download(self));
            // A download that finished at once has already cleared inFlight. Storing its task now
            // would hand later callers a finished result for good.
            if (task.isDone()) co_return co_await task.wait();
            self->inFlight.emplace(std::move(task));
        }
        // Taken before waiting, because the download empties inFlight while its callers are still
        // suspended.
        QCoro::Task<Events> joined = self->inFlight->wait();
        co_return co_await std::move(joined);
    }
};

SportsBoardApi::SportsBoardApi(ApiClient client, QString feedUrl, ServiceClocks clocks)
    : m_impl(std::make_shared<Impl>(Impl{std::move(client), std::move(feedUrl), std::move(clocks), {}, {}, {}, {}})) {}

QCoro::Task<std::vector<SportsEvent>> SportsBoardApi::fetchAllEvents(bool force) const {
    return Impl::fetch(m_impl, force);
}

std::string SportsBoardApi::normalizeCategory(std::string_view category) {
    std::string normalized = ascii::lower(std::string(ascii::trim(category)));
    return normalized == "racing" ? "motorsport" : normalized;
}

QCoro::Task<std::vector<SportsEvent>> SportsBoardApi::fetchEvents(std::string category, bool force) const {
    auto self = m_impl;
    Events all = co_await Impl::fetch(self, force);
    const std::string wanted = normalizeCategory(category);
    Events events;
    for (auto& event : all)
        if (normalizeCategory(event.category) == wanted) events.push_back(std::move(event));

    // The sort keys are worked out once per event. The pointers lead into `events`, which must
    // stay unchanged until the sorted copies are made.
    struct Keyed {
        bool live, nba, timed;
        const SportsEvent* event;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(events.size());
    for (const auto& e : events) keyed.push_back({e.isLive(), isNbaEvent(e), e.matchTimestamp > 0, &e});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.live != b.live) return a.live;
        if (a.nba != b.nba) return a.nba;
        // Events without a start time go last here; by timestamp alone their zero would put them
        // first.
        if (a.timed != b.timed) return a.timed;
        if (a.event->matchTimestamp != b.event->matchTimestamp) return a.event->matchTimestamp < b.event->matchTimestamp;
        return a.event->id < b.event->id;
    });
    Events sorted;
    sorted.reserve(keyed.size());
    for (const auto& k : keyed) sorted.push_back(*k.event);
    co_return sorted;
}

}  // namespace zelvik::app
