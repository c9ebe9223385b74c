/*
 * Lists anime episodes and resolves playable streams by asking engine sources in turn until one
 * gives a usable answer. The public methods hand the shared Impl to static coroutines, which keep
 * the cache and the registered matches there. A registered match puts its catalogue first in later
 * lookups and supplies the title used to find the same show on other catalogues. Stream and
 * variant requests both walk the same catalogue and video pairs, and a variant request that gets
 * nothing from them falls back to resolving one stream and reading its playlist. A source that
 * fails is logged and passed over, so a match has to be registered before the call it should
 * influence.
 */
#include "core/services/hianime_service.hpp"

#include "core/api/api_client.hpp"
#include "core/models/json_fields.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/services/ascii_text.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace zelvik::app {
namespace json = boost::json;
using engine_binding::SourceDto;
using engine_binding::SourcePair;
using engine_binding::textForm;

namespace {

// A missing key and a JSON null both give nullopt, so callers can chain fallbacks with one test.
// Other values go through textForm, so callers need not check the type first.
std::optional<std::string> optText(const json::object& map, const char* key) {
    const json::value* v = map.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    return textForm(*v);
}

// The source id and label come from the video source that was asked, not from its reply. A missing
// url becomes an empty string instead of an error, and variants() uses that to drop the entry.
StreamVariant readVariant(const json::object& map, const SourceDto& video) {
    const JsonFields fields(map, "variant");
    StreamVariant v;
    v.sourceId = video.id;
    v.sourceLabel = video.displayName;
    v.url = optText(map, "url").value_or("");
    v.headers = engine_binding::readHeaders(map.if_contains("headers"));
    v.height = fields.optTruncated("height");
    v.declaredBandwidthBps = fields.optTruncated("declaredBandwidthBps");
    v.malId = fields.optTruncated("malId");
    v.subtitlesUrl = optText(map, "subtitlesUrl");
    v.proxyDecoderId = optText(map, "proxyDecoderId");
    v.sessionId = optText(map, "sessionId");
    return v;
}

}  // namespace

std::map<std::string, std::string> HiAnimeStreamResult::headers() const {
    return {{"Referer", referer}, {"User-Agent", userAgent}};
}

// The maps have no lock. Coroutines working on the same Impl can interleave at each co_await, so a
// registration may arrive while another request is suspended.
struct HiAnimeService::Impl {
    std::shared_ptr<ZelvikEngineClient> engine;
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    std::string defaultReferer;
    ApiClient client;
    // Keyed by the anime id the caller passed. Only lists with at least one episode are stored,
    // and an entry stays for as long as the service lives.
    std::map<std::string, std::vector<HiAnimeEpisode>> episodes;
    std::map<std::string, std::string> catalogOf;  // anime id -> catalogue source id
    std::map<std::string, std::string> titleOf;    // anime id -> title on that catalogue

    // Moves the members out of `o`. The HiAnimeService constructor takes its options by value, so
    // only its own copy is emptied, never the caller's.
    explicit Impl(HiAnimeServiceOptions& o)
        : engine(std::move(o.engine)),
          addressCheck(o.addressCheck ? std::move(o.addressCheck) : std::make_shared<OutsideAddressCheck>()),
          defaultReferer(std::move(o.defaultReferer)),
          client(clientOptions()) {}

    // Static because it runs in the constructor's initialiser list, while the Impl is still being
    // built. These limits govern playlist downloads only, as fetchText is the sole user of this
    // client; engine calls do not pass through it.
    static ClientOptions clientOptions() {
        ClientOptions c;
        c.headers = {{"User-Agent", kUserAgent}};
        c.connectTimeout = c.receiveTimeout = std::chrono::seconds(15);
        c.maxReplyBytes = kJsonReplyLimit;
        c.deadline = kRequestDeadline;
        return c;
    }

    // Takes the Impl as a shared_ptr by value, as the other coroutines here do: the coroutine
    // frame then owns a reference, and the Impl outlives each suspension even if the last handle
    // is gone. An engine failure gives an empty list, which callers treat like having no sources.
    static QCoro::Task<std::vector<SourceDto>> catalogSources(std::shared_ptr<Impl> self) {
        std::vector<SourceDto> out;
        if (!self->engine) co_return out;
        try {
            std::vector<SourceDto> listed = co_await self->engine->listSources(std::string("html"), std::string("anime"));
            for (auto& s : listed)
                if (s.enabled) out.push_back(std::move(s));
        } catch (const std::exception&) {
            out.clear();
        }
        // Lower numbers come first, and the stable sort keeps the engine's order among equals:
        // priorities 20, 10, 10 become the two 10s as listed, then the 20.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });
        co_return out;
    }

    static QCoro::Task<std::map<std::string, SourceDto>> videoSourcesById(std::shared_ptr<Impl> self) {
        std::map<std::string, SourceDto> out;
        if (!self->engine) co_return out;
        try {
            std::vector<SourceDto> listed = co_await self->engine->listSources(std::string("video"), std::string("anime"));
            // The arguments are passed on as references and the map's pair builds its key first,
            // so the id is copied before `s` is moved from. If an id is listed twice, the first
            // source is kept.
            for (auto& s : listed)
                if (s.enabled) out.emplace(s.id, std::move(s));
        } catch (const std::exception&) {
            out.clear();
        }
        co_return out;
    }

    // The catalogues with the anime's registered one first, the rest in priority order.
    std::vector<SourceDto> registeredFirst(std::vector<SourceDto> catalogs, const std::string& animeId) const {
        // A stable partition moves only the registered catalogue: a, b, c with c registered
        // becomes c, a, b. If that catalogue is not in the list, because it is disabled for
        // example, the order is unchanged.
        if (auto it = catalogOf.find(animeId); it != catalogOf.end()) {
            const std::string& registered = it->second;
            std::stable_partition(catalogs.begin(), catalogs.end(), [&](const auto& s) { return s.id == registered; });
        }
        return catalogs;
    }

    // The result follows the catalogue order, which is the order in which stream() and variants()
    // try the pairs. A catalogue without an enabled video counterpart is left out.
    static QCoro::Task<std::vector<SourcePair>> pairedSources(std::shared_ptr<Impl> self, std::string animeId) {
        std::vector<SourceDto> catalogs = self->registeredFirst(co_await catalogSources(self), animeId);
        const std::map<std::string, SourceDto> videos = co_await videoSourcesById(self);
        std::vector<SourcePair> pairs;
        for (auto& catalog : catalogs) {
            std::string videoId = catalog.id;
            // 8 is the length of "_catalog": "foo_catalog" is looked up as "foo". An id without
            // that part is looked up as it is.
            if (const auto at = videoId.find("_catalog"); at != std::string::npos) videoId.erase(at, 8);
            // The video source is copied, not moved, so that two catalogue ids that reduce to the
            // same name can both be paired with it.
            if (auto it = videos.find(videoId); it != videos.end()) pairs.push_back({std::move(catalog), it->second});
        }
        co_return pairs;
    }

    // Errors from the engine are not caught here; the callers' per-source try blocks handle them.
    static QCoro::Task<std::optional<json::value>> invokeCatalog(std::shared_ptr<Impl> self, std::string sourceId,
                                                                 std::string mode, json::object params) {
        if (!self->engine) co_return std::nullopt;
        json::object request;
        request["mode"] = mode;
        // Copied after "mode" is set, so a "mode" key inside `params` would replace the argument.
        for (auto& [key, value] : params) request[key] = std::move(value);
        co_return co_await self->engine->invokeSource(std::move(sourceId), std::move(request));
    }

    // The anime's id on `catalog`: its own on the catalogue it was found on (or when it was
    // found on none), else the id a title search there answers. Search errors reach the caller.
    static QCoro::Task<std::optional<std::string>> targetAnimeId(std::shared_ptr<Impl> self, std::string animeId,
                                                                 SourceDto catalog) {
        auto registered = self->catalogOf.find(animeId);
        // For an anime registered on catalogue A, A gets the id unchanged, while B is searched by
        // title and gets the id it answers with. With no title stored, B gives nullopt and its
        // pair is skipped, since A's id may mean nothing there.
        if (registered == self->catalogOf.end() || registered->second == catalog.id) co_return animeId;
        auto title = self->titleOf.find(animeId);
        if (title == self->titleOf.end() || title->second.empty()) co_return std::nullopt;
        json::object params;
        params["title"] = title->second;
        std::optional<json::value> reply = co_await invokeCatalog(self, catalog.id, "searchBestMatch", std::move(params));
        if (!reply || !reply->is_object()) co_return std::nullopt;
        const json::value* id = reply->get_object().if_contains("id");
        if (!id || id->is_null()) co_return std::nullopt;
        co_return textForm(*id);
    }

    // The id falls back to the slug and then to the number, so an entry with only a number uses it
    // for both fields. The fallback applies to missing or null values; one whose text is empty
    // stops the chain, and the entry is dropped.
    static std::vector<HiAnimeEpisode> readEpisodes(const json::value& reply) {
        std::vector<HiAnimeEpisode> out;
        if (!reply.is_array()) return out;
        for (const json::value& element : reply.get_array()) {
            if (!element.is_object()) continue;
            const json::object& map = element.get_object();
            std::optional<std::string> id = optText(map, "id");
            if (!id) id = optText(map, "episodeSlug");
            if (!id) id = optText(map, "number");
            HiAnimeEpisode episode{id.value_or(""), optText(map, "number").value_or("")};
            if (!episode.id.empty() && !episode.number.empty()) out.push_back(std::move(episode));
        }
        return out;
    }

    static QCoro::Task<std::vector<HiAnimeEpisode>> loadEpisodes(std::shared_ptr<Impl> self, std::string animeId) {
        if (auto it = self->episodes.find(animeId); it != self->episodes.end())
            co_return std::vector<HiAnimeEpisode>(it->second);  // a copy: co_return moves lvalues
        const std::vector<SourceDto> catalogs = self->registeredFirst(co_await catalogSources(self), animeId);
        for (const SourceDto& catalog : catalogs) {
            // The try block sits inside the loop so that one failing catalogue costs only its own
            // turn.
            try {
                json::object params;
                params["animeId"] = animeId;
                std::optional<json::value> reply = co_await invokeCatalog(self, catalog.id, "fetchEpisodes", std::move(params));
                if (!reply) continue;
                std::vector<HiAnimeEpisode> found = readEpisodes(*reply);
                // An empty list counts as a miss: the next catalogue is asked and nothing is
                // cached, so a later call tries again.
                if (found.empty()) continue;
                self->episodes[animeId] = found;
                co_return found;
            } catch (const std::exception& e) {
                engineLog("[hianime] " + catalog.id + " episodes failed: " + engine_binding::errorText(e));
            }
        }
        co_return std::vector<HiAnimeEpisode>{};
    }

    // Closes an engine session this service got and does not hand on; a failure is only logged.
    static QCoro::Task<> closeUnkept(std::shared_ptr<Impl> self, std::optional<std::string> sessionId) {
        // A missing or empty id means there is no session to close. Since failures are caught
        // below, stream() can await this and still go on to the next pair.
        if (!self->engine || !sessionId || sessionId->empty()) co_return;
        try {
            auto closing = self->engine->closeSession(*sessionId);
            co_await closing;
        } catch (const std::exception& e) {
            engineLog("[hianime] close session " + *sessionId + " failed: " + engine_binding::errorText(e));
        }
    }

    // Tries the pairs in order and returns the first non-empty url. An error inside the loop ends
    // only that pair's turn, while the two throws outside the try blocks reach whoever awaits the
    // task.
    static QCoro::Task<HiAnimeStreamResult> stream(std::shared_ptr<Impl> self, std::string animeId,
                                                   std::string number, std::string mode) {
        if (!self->engine) throw std::runtime_error("No episodes found for " + animeId);
        const std::vector<SourcePair> pairs = co_await pairedSources(self, animeId);
        for (const SourcePair& pair : pairs) {
            try {
                std::optional<std::string> target = co_await targetAnimeId(self, animeId, pair.catalog);
                if (!target) continue;
                json::object params;
                params["animeId"] = *target;
                params["episodeNumber"] = number;
                params["mode"] = mode;
                engine_binding::PreparedStream prepared =
                    co_await self->engine->resolveSource(pair.video.id, std::string("anime"), std::move(params));
                // A reply without a url can still carry an open session. It will never reach a
                // caller, so it is closed here before moving on.
                if (prepared.url.empty()) {
                    co_await closeUnkept(self, prepared.sessionId);
                    continue;
                }
                HiAnimeStreamResult result;
                result.url = std::move(prepared.url);
                auto referer = prepared.headers.find("Referer");
                // The default applies only when the header is absent; one that is present is used
                // as it stands, even if empty.
                result.referer = referer != prepared.headers.end() ? referer->second : self->defaultReferer;
                auto agent = prepared.headers.find("User-Agent");
                result.userAgent = agent != prepared.headers.end() ? agent->second : std::string(kUserAgent);
                result.sessionId = std::move(prepared.sessionId);
                co_return result;
            } catch (const std::exception& e) {
                engineLog("[hianime] " + pair.video.id + " could not resolve: " + engine_binding::errorText(e));
            }
        }
        throw std::runtime_error("No playable stream found for " + animeId + " episode " + number);
    }

    // A master playlist's text; an address the check refuses, or a bot-protection page, fails.
    static QCoro::Task<std::string> fetchText(std::shared_ptr<Impl> self, std::string url, std::string referer) {
        RequestOptions request;
        request.path = QString::fromStdString(url);
        request.headers = {{"User-Agent", kUserAgent}, {"Referer", QByteArray::fromStdString(referer)}};
        // The address comes from a source's reply and not from this code, so the check travels
        // with the request itself.
        request.addressCheck = self->addressCheck;
        ApiResponse response = co_await self->client.fetch(std::move(request));
        std::string body = response.body.toStdString();
        // Such a page arrives as ordinary body text and would otherwise be handed to the playlist
        // parser. Throwing makes fetchMasterVariants report no entries instead.
        if (ascii::findFolded(body, "just a moment") != std::string::npos)
            throw std::runtime_error("Blocked by Cloudflare bot protection.");
        co_return body;
    }

    // An empty result stands for a failed fetch as well as an empty playlist. In both cases
    // variants() offers the resolved stream as a single variant.
    static QCoro::Task<std::vector<StreamVariant>> fetchMasterVariants(std::shared_ptr<Impl> self,
                                                                       HiAnimeStreamResult stream) {
        try {
            const std::string text = co_await fetchText(self, stream.url, stream.referer);
            if (text.empty()) co_return std::vector<StreamVariant>{};
            co_return parseMasterVariants(stream.url, text, stream.headers());
        } catch (const std::exception& e) {
            engineLog("[hianime] Master playlist unavailable: " + std::string(e.what()));
        }
        co_return std::vector<StreamVariant>{};
    }

    // Works through three stages, each used only when the one before gives nothing: the variants a
    // video source lists itself, the entries of the resolved stream's master playlist, then that
    // stream alone.
    static QCoro::Task<std::vector<StreamVariant>> variants(std::shared_ptr<Impl> self, std::string animeId,
                                                            std::string number, std::string audioMode) {
        if (self->engine) {
            const std::vector<SourcePair> pairs = co_await pairedSources(self, animeId);
            for (const SourcePair& pair : pairs) {
                try {
                    std::optional<std::string> target = co_await targetAnimeId(self, animeId, pair.catalog);
                    if (!target) continue;
                    json::object params;
                    // Here "mode" names the kind of request and the audio choice goes under
                    // "audioMode". In stream() the audio choice is itself sent as "mode", which is
                    // why `audioMode` is passed in that position further down.
                    params["mode"] = "variants";
                    params["audioMode"] = audioMode;
                    params["animeId"] = *target;
                    params["episodeNumber"] = number;
                    const json::value reply = co_await self->engine->invokeSource(pair.video.id, std::move(params));
                    if (!reply.is_array()) continue;
                    std::vector<StreamVariant> found;
                    for (const json::value& element : reply.get_array()) {
                        if (!element.is_object()) continue;
                        StreamVariant v = readVariant(element.get_object(), pair.video);
                        if (!v.url.empty()) found.push_back(std::move(v));
                    }
                    // Entries without a url were dropped above, so a reply made up only of those
                    // leaves `found` empty and the next pair is tried.
                    if (!found.empty()) co_return found;
                } catch (const std::exception& e) {
                    engineLog("[hianime] " + pair.video.id + " variants failed: " + engine_binding::errorText(e));
                }
            }
        }
        // Also reached without an engine: stream() then throws at once, and the catch below turns
        // that into an empty list.
        try {
            HiAnimeStreamResult resolved = co_await stream(self, animeId, number, audioMode);
            StreamVariant single;
            // Copied, not moved, because `resolved` is still needed for the playlist fetch and for
            // its session id.
            single.url = resolved.url;
            single.headers = resolved.headers();
            single.sessionId = resolved.sessionId;
            // Searches the whole url and not just its end, so "master.m3u8?t=1" counts as a
            // playlist, while "video.mp4" goes straight to the single variant.
            if (ascii::findFolded(resolved.url, ".m3u8") != std::string::npos) {
                std::vector<StreamVariant> masters = co_await fetchMasterVariants(self, resolved);
                if (!masters.empty()) {
                    // The entries carry the session, so that whoever picks among them closes it
                    // unless the one kept is played through it.
                    for (StreamVariant& v : masters)
                        if (!v.sessionId) v.sessionId = resolved.sessionId;
                    co_return masters;
                }
            }
            co_return std::vector<StreamVariant>{std::move(single)};
        } catch (const std::exception& e) {
            engineLog("[hianime] No variants for " + animeId + ": " + std::string(e.what()));
        }
        co_return std::vector<StreamVariant>{};
    }
};

HiAnimeService::HiAnimeService(HiAnimeServiceOptions options) : m_impl(std::make_shared<Impl>(options)) {}

// Registering an id again replaces its catalogue, but a missing or empty title leaves the one
// stored earlier in place. The method can be const because it changes the shared Impl, not the
// handle.
void HiAnimeService::registerCatalogMatch(const std::string& animeId, const std::string& catalogSourceId,
                                          const std::optional<std::string>& title) const {
    if (animeId.empty() || catalogSourceId.empty()) return;
    m_impl->catalogOf[animeId] = catalogSourceId;
    if (title && !title->empty()) m_impl->titleOf[animeId] = *title;
}

// The task gets its own reference to the Impl and owns its arguments, so the handle may be
// destroyed while the request is still running. The same holds for the two methods below.
QCoro::Task<std::vector<HiAnimeEpisode>> HiAnimeService::getEpisodes(std::string animeId) const {
    return Impl::loadEpisodes(m_impl, std::move(animeId));
}

QCoro::Task<HiAnimeStreamResult> HiAnimeService::getStream(std::string animeId, std::string episodeNumber,
                                                           std::string mode) const {
    return Impl::stream(m_impl, std::move(animeId), std::move(episodeNumber), std::move(mode));
}

QCoro::Task<std::vector<StreamVariant>> HiAnimeService::getStreamVariants(std::string animeId,
                                                                          std::string episodeNumber,
                                                                          std::string audioMode) const {
    return Impl::variants(m_impl, std::move(animeId), std::move(episodeNumber), std::move(audioMode));
}

}  // namespace zelvik::app
