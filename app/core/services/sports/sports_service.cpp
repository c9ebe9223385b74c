/*
 * Chooses which of an event's streams to offer and turns a chosen one into an address and headers
 * for the player. buildPlaybackSources picks and labels the candidates, but nothing is resolved
 * until a source's loadStream runs, which goes through play to resolve. There a recent result is
 * reused; otherwise the engine's sources are tried in turn, and then the address itself if it is a
 * public playlist. Resolved streams and the source that worked for each host live in the shared
 * Impl, so every copy of the handle profits from them.
 */
#include "core/services/sports/sports_service.hpp"

#include "core/constants/source_identity.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/services/ascii_text.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// Gives nothing for an address that does not parse or has no host, so an empty string is not used
// as a key.
std::optional<std::string> lowerHost(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
    return parsed.host().toLower().toStdString();
}

// Falls back from the provider's label to the host and then to the whole address. Labels differing
// only in case or outer spaces share a bucket.
std::string providerBucketKey(const SportsStreamSource& source) {
    const QString label = QString::fromStdString(source.providerLabel).trimmed().toLower();
    if (!label.isEmpty()) return label.toStdString();
    if (auto host = lowerHost(source.url)) return *host;
    return source.url;
}

// Only the keys are lower-cased, so `name` must be given in lower case.
bool hasHeader(const std::map<std::string, std::string>& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (ascii::lower(key) == name) return true;
    return false;
}

// The scheme, host and port of an https URL, then "/".
std::string originWithSlash(const std::string& url) {
    QUrl parsed(QString::fromStdString(url));
    // 443 is the https default, so a URL that spells it out gets the same origin as one that
    // leaves it out.
    if (parsed.port() == 443) parsed.setPort(-1);
    return parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
               .toString()
               .toStdString() +
           "/";
}

}  // namespace

// The order of the tests matters: "fhd" contains "hd", so it must be tested first, and "720p HD"
// ranks 4, not 3. Text with none of the words ranks 2, above "sd".
int sportsQualityTier(std::string_view quality) {
    const std::string q = ascii::lower(std::string(quality));
    const auto has = [&](const char* word) { return q.find(word) != std::string::npos; };
    if (has("4k") || has("2160p")) return 6;
    if (has("fhd") || has("1080p")) return 5;
    if (has("720p")) return 4;
    if (has("hd")) return 3;
    if (has("540p")) return 2;
    if (has("sd")) return 1;
    return 2;
}

bool isPrivateOrReservedHost(std::string_view rawHost) {
    if (rawHost.empty()) return true;
    std::string_view h = rawHost;
    // The brackets around an IPv6 literal are dropped so that the comparisons below see the bare
    // address.
    if (h.front() == '[') h.remove_prefix(1);
    if (!h.empty() && h.back() == ']') h.remove_suffix(1);
    std::string host = ascii::lower(std::string(h));
    // A final dot names the same host, so "localhost." is treated as "localhost".
    if (host.size() > 1 && host.back() == '.') host.pop_back();

    if (host == "localhost" || host.ends_with(".localhost") || host == "::1" || host == "::") return true;

    // Three dots mean four labels. Each must be one to three digits and at most 255, which also
    // keeps stoi from overflowing.
    if (std::count(host.begin(), host.end(), '.') == 3) {
        int parts[4];
        std::size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t end = i < 3 ? host.find('.', start) : host.size();
            const std::string_view part = std::string_view(host).substr(start, end - start);
            start = end + 1;
            if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return true;  // four labels that are not an IPv4 address
            parts[i] = std::stoi(std::string(part));
            if (parts[i] > 255) return true;
        }
        const int a = parts[0], b = parts[1];
        return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
               (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127) || a >= 224;
    }
    // A name without a colon is no IPv6 address and passes here by its text alone; directly() has
    // the addresses behind it checked separately.
    if (host.find(':') == std::string::npos) return false;
    if (host.starts_with("::ffff:")) return isPrivateOrReservedHost(std::string_view(host).substr(7));
    // The third digit 8 to b covers the link-local range fe80 to febf.
    return host.starts_with("fc") || host.starts_with("fd") || host.starts_with("ff") ||
           (host.size() >= 3 && host.starts_with("fe") && (host[2] == '8' || host[2] == '9' || host[2] == 'a' || host[2] == 'b'));
}

bool isDirectPlayableHlsText(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != u"https") return false;
    if (isPrivateOrReservedHost(parsed.host().toStdString())) return false;
    const std::string lowered = ascii::lower(url);
    // The search goes on after a match that does not end the path. In "a.m3u8.bak/b.m3u8?t=1" the
    // first is followed by a dot, the second by "?", so the answer is true.
    for (std::size_t at = lowered.find(".m3u8"); at != std::string::npos; at = lowered.find(".m3u8", at + 1)) {
        const std::size_t next = at + 5;
        if (next == lowered.size() || lowered[next] == '?' || lowered[next] == '#') return true;
    }
    return false;
}

struct SportsService::Impl {
    std::shared_ptr<ZelvikEngineClient> engine;
    SportsBoardApi board;
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    std::function<int(int)> random;
    ServiceClocks clocks;
    struct Resolved {
        std::int64_t steadyMs;
        ResolvedSportsStream stream;
    };
    // Keyed by event id and candidate address; each entry carries the time it was stored, and
    // resolve judges its age on reading.
    std::map<std::string, Resolved> resolveCache;
    std::map<std::string, std::string> hostMemory;  // lower-cased host -> engine source id

    // Members are initialised in the order they are declared, so the board copies the clocks
    // before the last initialiser moves them out.
    Impl(SportsServiceOptions& o, ApiClient client)
        : engine(std::move(o.engine)),
          board(client, feedUrl(o.edgeBaseUrl), o.clocks),
          addressCheck(o.addressCheck ? std::move(o.addressCheck) : std::make_shared<OutsideAddressCheck>()),
          random(o.random ? std::move(o.random) : seededRandom()),
          clocks(std::move(o.clocks)) {}

    static QString feedUrl(QString edge) {
        while (edge.endsWith(u'/')) edge.chop(1);
        return edge + QStringLiteral("/sports/playable-streams.json");
    }

    // The generator sits behind a shared pointer so that copies of the function draw from one
    // sequence. `bound` must be at least 1; shuffle passes 2 or more.
    static std::function<int(int)> seededRandom() {
        auto generator = std::make_shared<std::mt19937>(std::random_device{}());
        return [generator](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(*generator); };
    }

    // The engine's enabled sports sources by priority, the one that last worked for `host` first.
    static QCoro::Task<std::vector<engine_binding::SourceDto>> candidates(std::shared_ptr<Impl> self,
                                                                         std::optional<std::string> host) {
        std::vector<engine_binding::SourceDto> listed;
        // If the listing fails the list stays empty, so no engine source is tried and resolve goes
        // on to direct play.
        try {
            listed = co_await self->engine->listSources(std::string("video"), std::string("sports"));
        } catch (const std::exception& e) {
            engineLog(std::string("[sports] Engine source list unavailable: ") + engine_binding::errorText(e));
        }
        std::vector<engine_binding::SourceDto> enabled;
        for (auto& s : listed)
            if (s.enabled) enabled.push_back(std::move(s));
        // Lower numbers come first, and sources of equal priority keep the engine's order.
        std::stable_sort(enabled.begin(), enabled.end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });
        if (host) {
            if (auto it = self->hostMemory.find(*host); it != self->hostMemory.end()) {
                const std::string& remembered = it->second;
                // Only the remembered source moves: with A, B, C by priority and C remembered, the
                // order becomes C, A, B. If it is no longer enabled, nothing changes.
                std::stable_partition(enabled.begin(), enabled.end(), [&](const auto& s) { return s.id == remembered; });
            }
        }
        co_return enabled;
    }

    // Tries the sources in turn, and the first to give a non-empty address wins. The event and
    // candidate are taken by value because they must last across the waits.
    static QCoro::Task<std::optional<ResolvedSportsStream>> throughEngine(std::shared_ptr<Impl> self, SportsEvent event,
                                                                          SportsStreamSource candidate) {
        const std::string& url = candidate.url;
        const std::optional<std::string> host = lowerHost(url);
        const std::vector<engine_binding::SourceDto> sources = co_await candidates(self, host);
        for (const auto& source : sources) {
            // Only an explicit boolean false skips the source. A missing or non-boolean answer,
            // like a failed call, still leads to an attempt.
            bool declined = false;
            try {
                json::object ask{{"mode", "canResolve"}, {"embedUrl", url}};
                const json::value reply = co_await self->engine->invokeSource(source.id, std::move(ask));
                if (const json::object* map = reply.if_object()) {
                    const json::value* can = map->if_contains("canResolve");
                    declined = can && can->is_bool() && !can->get_bool();
                }
            } catch (const std::exception&) {
                // Resolving is tried anyway.
            }
            if (declined) continue;
            try {
                json::object params{{"eventId", event.id}, {"eventName", event.name}, {"embedUrl", url},
                                    {"quality", candidate.quality}};
                engine_binding::PreparedStream prepared =
                    co_await self->engine->resolveSource(source.id, std::string("sports"), std::move(params));
                if (prepared.url.empty()) continue;
                // Stored only after success, and replaces the source remembered for this host
                // before.
                if (host) self->hostMemory[*host] = source.id;
                ResolvedSportsStream resolved;
                resolved.url = std::move(prepared.url);
                // Copied out before the headers are moved away below.
                if (auto it = prepared.headers.find("Referer"); it != prepared.headers.end()) resolved.referer = it->second;
                resolved.headers = std::move(prepared.headers);
                resolved.sessionId = std::move(prepared.sessionId);
                co_return resolved;
            } catch (const std::exception& e) {
                // One source's failure is only logged; the loop goes on to the next.
                engineLog("[sports] " + source.id + " could not resolve: " + engine_binding::errorText(e));
            }
        }
        co_return std::nullopt;
    }

    // A public https playlist, played as it is: its text and every address of its host.
    static QCoro::Task<std::optional<ResolvedSportsStream>> directly(std::shared_ptr<Impl> self, std::string url) {
        // The text test comes first, so the address check is run only for what looks like a public
        // playlist.
        if (!isDirectPlayableHlsText(url)) co_return std::nullopt;
        const std::optional<AddressRefusal> refusal = co_await self->addressCheck->check(QUrl(QString::fromStdString(url)));
        if (refusal) {
            engineLog("[sports] Not played directly: " + refusal->message);
            co_return std::nullopt;
        }
        ResolvedSportsStream direct;
        // Must be worked out before `url` is moved into the result below.
        direct.referer = originWithSlash(url);
        direct.headers = {{"User-Agent", kBrowserUserAgent}, {"Referer", *direct.referer}};
        direct.url = std::move(url);
        co_return direct;
    }

    // Looks in the cache, then asks the engine, then tries direct play, and throws when all three
    // give nothing. The age of a stored result counts from the end of resolving, not from its
    // start.
    static QCoro::Task<ResolvedSportsStream> resolve(std::shared_ptr<Impl> self, SportsEvent event,
                                                     SportsStreamSource candidate) {
        // The separator keeps the two parts distinct: id "a" with "bc" and id "ab" with "c" would
        // otherwise give the same key.
        const std::string key = event.id + '\x01' + candidate.url;
        if (auto it = self->resolveCache.find(key); it != self->resolveCache.end()) {
            // The limit is 300,000 ms: an age of 299,999 is reused, while 300,000 or a negative
            // age is resolved anew.
            const std::int64_t age = self->clocks.steadyMs() - it->second.steadyMs;
            if (age >= 0 && age < kResolveCacheMs) co_return ResolvedSportsStream(it->second.stream);
        }
        std::optional<ResolvedSportsStream> result;
        if (self->engine) result = co_await throughEngine(self, event, candidate);
        if (!result) result = co_await directly(self, candidate.url);
        if (!result) throw std::runtime_error("No resolver found for " + candidate.url);
        // A session belongs to the player that opens it and is closed with it: never reused.
        if (!result->sessionId) self->resolveCache[key] = Resolved{self->clocks.steadyMs(), *result};
        co_return std::move(*result);
    }

    // Resolves the candidate and adds a user agent and referer only where the resolved headers
    // lack them. The names are compared without regard to case, so a "user-agent" from the engine
    // is kept and not doubled.
    static QCoro::Task<StreamRecord> play(std::shared_ptr<Impl> self, SportsEvent event, SportsStreamSource candidate) {
        ResolvedSportsStream resolved = co_await resolve(self, std::move(event), std::move(candidate));
        StreamRecord record;
        record.headers = resolved.headers;
        if (!hasHeader(record.headers, "user-agent")) record.headers["User-Agent"] = kBrowserUserAgent;
        if (!hasHeader(record.headers, "referer") && resolved.referer && !resolved.referer->empty())
            record.headers["Referer"] = *resolved.referer;
        record.url = std::move(resolved.url);
        record.sessionId = std::move(resolved.sessionId);
        co_return record;
    }

    // In place, as Fisher and Yates, drawing from the service's generator.
    void shuffle(std::vector<SportsStreamSource>& list) const {
        // With three entries it draws from 0 to 2 and swaps that one into the last place, then
        // draws from 0 to 1 for the middle. Lists of one or none draw nothing.
        for (std::size_t length = list.size(); length > 1; --length) {
            const std::size_t pos = static_cast<std::size_t>(random(static_cast<int>(length)));
            std::swap(list[length - 1], list[pos]);
        }
    }
};

SportsService::SportsService(SportsServiceOptions options) {
    ApiClientOptions clientOptions;
    clientOptions.retryHooks = options.retryHooks;
    // Impl takes the options by reference and moves parts out of them, which spends only this
    // constructor's own copy.
    m_impl = std::make_shared<Impl>(options, ApiClientFactory::create(std::move(clientOptions)));
}

const SportsBoardApi& SportsService::board() const { return m_impl->board; }

QCoro::Task<std::vector<SportsEvent>> SportsService::fetchEvents(std::string category, bool force) const {
    return m_impl->board.fetchEvents(std::move(category), force);
}

// Removes empty and repeated addresses, takes the best stream of each provider, then fills the
// places left with further streams of those providers. With three providers of two live streams
// each and a fourth with one that is not live, the four best come first, then the other three live
// ones shuffled.
std::vector<SportsStreamSource> SportsService::selectPlaybackSources(const std::vector<SportsStreamSource>& sources) const {
    std::vector<SportsStreamSource> unique;
    std::map<std::string, std::size_t> byUrl;
    for (const auto& s : sources) {
        if (s.url.empty()) continue;
        // Maps each address to its place in `unique`. A later duplicate takes over that place only
        // if it is live and the one kept is not.
        auto [it, added] = byUrl.emplace(s.url, unique.size());
        if (added) unique.push_back(s);
        else if (!unique[it->second].live && s.live) unique[it->second] = s;
    }
    std::vector<SportsStreamSource> pools[2];  // live, then the others
    for (auto& s : unique) pools[s.live ? 0 : 1].push_back(std::move(s));

    std::vector<SportsStreamSource> result;
    // Shared by both passes, so a provider already seen among the live streams has its other
    // streams go to the overflow.
    std::set<std::string> seen;
    std::vector<SportsStreamSource> overflow[2];
    for (int p = 0; p < 2; ++p) {
        std::vector<std::pair<int, SportsStreamSource>> ranked;
        for (auto& s : pools[p]) ranked.emplace_back(sportsQualityTier(s.quality), std::move(s));
        // The address breaks ties, so the pick within a provider does not depend on the feed's
        // order. Addresses are unique by now, so no two entries compare equal.
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second.url < b.second.url;
        });
        for (auto& [tier, s] : ranked) {
            if (seen.insert(providerBucketKey(s)).second) {
                if (result.size() < kMaxSources) result.push_back(std::move(s));
            } else {
                overflow[p].push_back(std::move(s));
            }
        }
    }
    // The live overflow is used up before the other, and each is shuffled separately, so live
    // streams stay ahead.
    for (auto& extra : overflow) {
        if (result.size() >= kMaxSources) break;
        m_impl->shuffle(extra);
        for (auto& s : extra) {
            if (result.size() >= kMaxSources) break;
            result.push_back(std::move(s));
        }
    }
    return result;
}

std::vector<PlaybackSource> SportsService::buildPlaybackSources(const SportsEvent& event) const {
    std::vector<PlaybackSource> out;
    std::map<std::string, int> uses;
    for (const SportsStreamSource& candidate : selectPlaybackSources(event.sources)) {
        std::string label = sportsQualityLabel(candidate.quality);
        if (!candidate.providerLabel.empty()) label += " (" + sportsProviderAlias(candidate.providerLabel) + ")";
        // Repeated labels are numbered from the second on: "HD (X)", then "HD (X) 2".
        if (const int n = ++uses[label]; n > 1) label += " " + std::to_string(n);

        PlaybackSource source;
        // The selected addresses are distinct, so the ids within one event are too.
        source.id = event.id + "_" + candidate.quality + "_" + candidate.url;
        if (!candidate.providerLabel.empty()) source.serverId = candidate.providerLabel;
        source.label = std::move(label);
        // The function holds the shared Impl and its own copies of event and candidate, so it can
        // run after the handle and the caller's event are gone.
        source.loadStream = [self = m_impl, event, candidate](int) { return Impl::play(self, event, candidate); };
        out.push_back(std::move(source));
    }
    return out;
}

QCoro::Task<ResolvedSportsStream> SportsService::resolveStream(SportsEvent event, SportsStreamSource source) const {
    return Impl::resolve(m_impl, std::move(event), std::move(source));
}

}  // namespace zelvik::app
