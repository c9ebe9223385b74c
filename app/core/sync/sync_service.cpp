/*
 * Synchronises local storage with the server in one push followed by one pull. sync obtains the
 * token, sends what buildPushPayload gathers, fetches the changes since the last sync and hands
 * the reply to merge. The push comes first because merge lets server rows replace local ones, so
 * unsent local changes could be lost otherwise. merge applies the reply step by step and stores
 * the new sync time last, so a failure that leaves merge makes the next pull ask for the same span
 * again. Values of the wrong type throw, and sync turns exceptions into a logged false.
 */
#include "core/sync/sync_service.hpp"

#include "core/auth/auth_service.hpp"
#include "core/models/json_text.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QDebug>

#include <boost/json.hpp>

#include <charconv>
#include <exception>
#include <stdexcept>

namespace zelvik::app {
namespace json = boost::json;

namespace {

using Changes = std::vector<std::pair<BoxKey, std::optional<json::value>>>;

const json::value* member(const json::object& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->value();
}

// Returns the exception for the caller to throw. The key in its text reaches the log through the
// handlers in sync and merge.
std::invalid_argument wrongType(const char* key) {
    return std::invalid_argument(std::string("sync: \"") + key + "\" has the wrong type");
}

// A number made whole; `fallback` when absent or null; anything else is the wrong type.
std::int64_t wholeOr(const json::object& map, const char* key, std::int64_t fallback) {
    const json::value* v = member(map, key);
    if (!v || v->is_null()) return fallback;
    if (auto whole = wholeNumber(*v)) return *whole;
    throw wrongType(key);
}

// Keeps an absent value apart from a stored 0, which wholeOr alone cannot do. The 0 passed below
// is never used, since absent and null have already returned.
std::optional<std::int64_t> optionalWhole(const json::object& map, const char* key) {
    const json::value* v = member(map, key);
    if (!v || v->is_null()) return std::nullopt;
    return wholeOr(map, key, 0);
}

// A value's text form ("tv", 12 -> "12"); none when absent or null.
std::optional<std::string> textOf(const json::value* v) {
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_string()) return std::string(v->get_string());
    return toJsonText(*v);
}

// A null deletedAt marks a live row, and buildPushPayload sends live rows that way. Any other
// value counts as deleted, even 0.
bool isDeleted(const json::object& row) {
    const json::value* v = member(row, "deletedAt");
    return v && !v->is_null();
}

// "tv_42": the type before the first "_" and the number after the last one.
std::pair<std::string, std::int64_t> tombstoneParts(const std::string& key) {
    const auto first = key.find('_');
    // A key without "_" yields ("movie", 0), and "a_b_7" yields ("a", 7), as the middle part
    // belongs to neither search.
    std::string type = first == std::string::npos ? std::string("movie") : key.substr(0, first);
    std::int64_t id = 0;
    const auto last = key.rfind('_');
    if (last != std::string::npos) {
        const char* begin = key.data() + last + 1;
        const char* end = key.data() + key.size();
        auto [ptr, ec] = std::from_chars(begin, end, id);
        // The whole tail must be a number: "tv_4x" stops at the x, "tv_" has no digits and an
        // overflowing number sets ec. All of them become 0, which buildPushPayload drops as an id
        // below 1.
        if (ec != std::errc() || ptr != end || begin == end) id = 0;
    }
    return {type, id};
}

// A pulled row's key: its media type and whole media id.
std::string rowKey(const json::object& row) {
    // The result, such as "tv_42", serves both as the box key and as the tombstone key in
    // mergeLibraryRows, so its form must match the stored keys. A row without either field becomes
    // "movie_0".
    return textOf(member(row, "mediaType")).value_or("movie") + "_" + std::to_string(wholeOr(row, "mediaId", 0));
}

// The item a pulled row carries, or none when its "itemJson" is missing or not an object's text.
std::optional<json::object> rowItem(const json::object& row) {
    const json::value* text = member(row, "itemJson");
    if (!text || !text->is_string()) return std::nullopt;
    boost::system::error_code ec;
    // With the error code overload, malformed text makes the caller skip one row. The throwing
    // overload would end the whole step.
    json::value item = json::parse(text->get_string(), ec);
    if (ec || !item.is_object()) return std::nullopt;
    return std::move(item.get_object());
}

std::optional<json::object> parseObject(const QByteArray& bytes) {
    boost::system::error_code ec;
    // The view is built from pointer and size, so the body needs no terminating zero and is not
    // copied before parsing.
    json::value v = json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), ec);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.get_object());
}

// Gives null for a missing list as well as for one of another kind, so merge skips that step and
// goes on. The pointer refers into the reply, which must outlive its use.
const json::array* listOf(const json::object& reply, const char* key) {
    const json::value* v = member(reply, key);
    return v && v->is_array() ? &v->get_array() : nullptr;
}

bool startsWith(const BoxKey& key, std::string_view prefix) {
    // A box key may hold something other than text, and such a key never matches. Searching
    // backwards from position 0 tests only the start of the string.
    const auto* text = std::get_if<std::string>(&key);
    return text && text->rfind(prefix, 0) == 0;
}

// Writes what a merge step collected, also when a later row of the step fails.
QCoro::Task<> flush(Box* box, Changes& changes) {
    if (!box || changes.empty()) co_return;
    // The exchange moves the batch out and leaves the caller's list empty before the write begins.
    auto writing = box->writeAll(std::exchange(changes, {}));
    co_await writing;
}

}  // namespace

void syncLog(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

SyncService::SyncService(HiveStorageService& storage, AuthService& auth, ReloadAnilistLink reloadAnilistLink,
                         ApiClient client)
    : m_storage(storage), m_auth(auth), m_reloadAnilistLink(std::move(reloadAnilistLink)), m_client(std::move(client)) {}

// Writes the settings that travel between devices. The theme, navigation layout, anime audio,
// update options and theme prompt flag are left out and so stay local. Unset optional texts are
// written as null, because applySyncableSettings reads null as "clear" but a missing key as "leave
// alone".
std::string SyncService::syncableSettingsJson(const AppSettings& s) {
    auto optionalText = [](const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); };
    json::object map;
    map["ani_skip"] = s.aniSkipEnabled;
    map["intro_db"] = s.introDbEnabled;
    map["auto_next"] = s.autoNextEnabled;
    map["subtitles"] = s.subtitlesEnabled;
    map["preferred_subtitle_language"] = optionalText(s.preferredSubtitleLanguage);
    map["preferred_resolution"] = static_cast<std::int64_t>(s.preferredResolution);
    map["auto_select_fastest_stream"] = s.autoSelectFastestStream;
    map["corvane_preferred_server"] = optionalText(s.preferredCorvaneServer);
    map["dark_mode"] = s.isDarkMode;
    map["locale_code"] = s.localeCode;
    map["search_scope"] = std::string(nameOf(s.searchScope));
    map["stream_selection_speed"] = std::string(nameOf(s.streamSelectionSpeed));
    map["anilist_auto_scrobble"] = s.anilistAutoScrobble;
    return toJsonText(map);
}

AppSettings SyncService::applySyncableSettings(const AppSettings& current, const json::object& remote) {
    // Work starts from a copy of the current settings, so fields the remote object lacks survive.
    // If any value has the wrong type, the exception discards the copy and nothing is half
    // applied.
    AppSettings next = current;
    auto flag = [&remote](const char* key, bool& field) {
        const json::value* v = member(remote, key);
        // A flag has no unset state, so null is treated like a missing key, unlike the optional
        // texts below.
        if (!v || v->is_null()) return;
        if (!v->is_bool()) throw wrongType(key);
        field = v->get_bool();
    };
    auto optionalText = [&remote](const char* key, std::optional<std::string>& field) {
        const json::value* v = member(remote, key);
        if (!v) return;
        if (v->is_null()) field.reset();
        else if (v->is_string()) field = std::string(v->get_string());
        else throw wrongType(key);
    };
    // The outer optional tells whether the key is present, the inner one whether it holds text. A
    // missing key leaves the field alone, while a null goes on to the FromStorage function as an
    // empty optional.
    auto nullableText = [&remote](const char* key) -> std::optional<std::optional<std::string>> {
        const json::value* v = member(remote, key);
        if (!v) return std::nullopt;
        if (v->is_null()) return std::optional<std::string>();
        if (!v->is_string()) throw wrongType(key);
        return std::optional<std::string>(std::string(v->get_string()));
    };
    flag("ani_skip", next.aniSkipEnabled);
    flag("intro_db", next.introDbEnabled);
    flag("auto_next", next.autoNextEnabled);
    flag("subtitles", next.subtitlesEnabled);
    flag("auto_select_fastest_stream", next.autoSelectFastestStream);
    flag("dark_mode", next.isDarkMode);
    flag("anilist_auto_scrobble", next.anilistAutoScrobble);
    if (const json::value* v = member(remote, "locale_code"); v && !v->is_null()) {
        if (!v->is_string()) throw wrongType("locale_code");
        next.localeCode = std::string(v->get_string());
    }
    // Three cases: a missing key keeps the current resolution, null normalises an empty value, and
    // a number is made whole and then normalised.
    if (const json::value* v = member(remote, "preferred_resolution")) {
        if (v->is_null()) next.preferredResolution = normalizePreferredResolution(std::nullopt);
        else if (v->is_number()) next.preferredResolution = normalizePreferredResolution(wholeOr(remote, "preferred_resolution", 0));
        else throw wrongType("preferred_resolution");
    }
    if (auto scope = nullableText("search_scope")) next.searchScope = searchScopeFromStorage(*scope);
    if (auto speed = nullableText("stream_selection_speed")) next.streamSelectionSpeed = streamSelectionSpeedFromStorage(*speed);
    optionalText("preferred_subtitle_language", next.preferredSubtitleLanguage);
    optionalText("corvane_preferred_server", next.preferredCorvaneServer);
    return next;
}

// Gathers the complete local state for one push, not just what changed since the last one. Live
// rows and tombstones share a list, told apart by deletedAt. The time now stands in for missing
// timestamps. A field of the wrong type throws, so nothing is sent in that case.
QCoro::Task<json::object> SyncService::buildPushPayload(std::int64_t now) {
    auto libraryRows = [now](Box* box, const char* timeKey, const char* storedTimeKey) {
        json::array rows;
        if (!box) return rows;
        for (const auto& [key, value] : box->entries()) {
            if (!value.is_object()) continue;
            const json::object& map = value.get_object();
            const auto mediaId = optionalWhole(map, "id");
            // Entries without a positive id are left out, as they have no usable media key on the
            // server.
            if (!mediaId || *mediaId < 1) continue;
            std::optional<std::string> type = textOf(member(map, "media_type"));
            if (!type) type = textOf(member(map, "mediaType"));
            json::object row;
            row["mediaType"] = type.value_or("movie");
            row["mediaId"] = *mediaId;
            row["itemJson"] = toJsonText(map);
            // The time key also selects the row's form: favourites carry both addedAt and
            // updatedAt, history carries a single watchedAt.
            if (std::string_view(timeKey) == "addedAt") {
                row["addedAt"] = wholeOr(map, "added_at", now);
                row["updatedAt"] = wholeOr(map, storedTimeKey, now);
            } else {
                row[timeKey] = wholeOr(map, storedTimeKey, now);
            }
            row["deletedAt"] = nullptr;
            rows.push_back(std::move(row));
        }
        return rows;
    };
    // Turns remembered removals into deleted rows. A favourite "tv_42" removed at 1000 becomes
    // type "tv", id 42 and an empty item, with addedAt, updatedAt and deletedAt all 1000.
    auto tombstoneRows = [](json::array& rows, const std::map<std::string, std::int64_t>& stones, bool favourite) {
        for (const auto& [key, removedAt] : stones) {
            auto [type, id] = tombstoneParts(key);
            if (id < 1) continue;
            json::object row;
            row["mediaType"] = type;
            row["mediaId"] = id;
            row["itemJson"] = "{}";
            if (favourite) {
                row["addedAt"] = removedAt;
                row["updatedAt"] = removedAt;
            } else {
                row["watchedAt"] = removedAt;
            }
            row["deletedAt"] = removedAt;
            rows.push_back(std::move(row));
        }
    };

    json::object payload;
    json::array favorites = libraryRows(m_storage.favoritesListenable(), "addedAt", "updated_at");
    tombstoneRows(favorites, m_storage.getFavoriteTombstones(), true);
    payload["favorites"] = std::move(favorites);
    json::array history = libraryRows(m_storage.historyListenable(), "watchedAt", "watched_at");
    tombstoneRows(history, m_storage.getHistoryTombstones(), false);
    payload["history"] = std::move(history);

    json::array playback, series;
    // Positions and series progress share this box and are separated by key prefix. Records under
    // any other key are not sent.
    if (Box* box = m_storage.playbackListenable()) {
        for (const auto& [key, value] : box->entries()) {
            if (!value.is_object()) continue;
            const json::object& map = value.get_object();
            if (startsWith(key, "pos_")) {
                // startsWith has matched, so the key is known to hold a string and std::get cannot
                // throw.
                playback.push_back(json::object{{"playbackKey", std::get<std::string>(key)},
                                                {"positionMs", wholeOr(map, "positionMs", 0)},
                                                {"durationMs", wholeOr(map, "durationMs", 0)},
                                                {"updatedAt", wholeOr(map, "updatedAt", now)}});
            } else if (startsWith(key, "series_")) {
                series.push_back(json::object{{"seriesKey", std::get<std::string>(key)},
                                              {"seasonNumber", wholeOr(map, "seasonNumber", 1)},
                                              {"episodeNumber", wholeOr(map, "episodeNumber", 1)},
                                              {"episodeIndex", wholeOr(map, "episodeIndex", 0)},
                                              {"positionMs", wholeOr(map, "positionMs", 0)},
                                              {"durationMs", wholeOr(map, "durationMs", 0)},
                                              {"updatedAt", wholeOr(map, "updatedAt", now)}});
            }
        }
    }
    payload["playback"] = std::move(playback);
    payload["series"] = std::move(series);
    // The settings are stamped with the time of this synchronisation, not with the time they were
    // last edited.
    payload["settings"] = json::object{{"settingsJson", syncableSettingsJson(m_storage.getSettings())}, {"updatedAt", now}};
    payload["historyClearedBefore"] = m_storage.getHistoryClearedBefore();

    const std::int64_t linkUpdatedAt = m_storage.getAnilistLinkUpdatedAt();
    const std::optional<std::int64_t> unlinkedAt = m_storage.getAnilistUnlinkedAt();
    // The link is sent once it has an update time or an unlink time. An account that was never
    // linked adds no anilistLink, so the server is not told of an unlinking that did not happen.
    if (linkUpdatedAt >= 1 || unlinkedAt) {
        auto reading = m_storage.getAnilistAccessToken();
        const std::optional<std::string> token = co_await reading;
        const std::optional<json::object> viewer = m_storage.getAnilistViewer();
        json::object link;
        link["accessToken"] = token ? json::value(*token) : json::value(nullptr);
        // The expiry time is taken out of the stored viewer object and sent beside it. A missing
        // viewer or expiry becomes null.
        const json::value* expires = viewer ? member(*viewer, "expiresAt") : nullptr;
        link["expiresAt"] = expires ? *expires : json::value(nullptr);
        link["viewer"] = viewer ? json::value(*viewer) : json::value(nullptr);
        link["updatedAt"] = linkUpdatedAt;
        link["unlinkedAt"] = unlinkedAt ? json::value(*unlinkedAt) : json::value(nullptr);
        payload["anilistLink"] = std::move(link);
    }
    co_return payload;
}

QCoro::Task<bool> SyncService::sync(bool force) {
    try {
        // 1-2.
        auto reading = m_auth.getToken();
        const std::optional<std::string> token = co_await reading;
        // Without a token there is nothing to synchronise, which counts as success, so the
        // notifier shows no error.
        if (!token || token->empty()) co_return true;
        const std::string server = m_auth.authServerUrl();
        // Read once, so the payload's fallback times and merge's fallback for serverTime agree.
        const std::int64_t now = m_storage.now();
        const QByteArray bearer = QByteArray::fromStdString("Bearer " + *token);

        // 3. Push.
        auto building = buildPushPayload(now);
        const json::object payload = co_await building;
        RequestOptions push;
        push.method = "POST";
        push.path = QString::fromStdString(server + "/api/sync/push");
        push.headers.emplace_back("Authorization", bearer);
        push.body = QByteArray::fromStdString(toJsonText(payload));
        // Answers below 500 are accepted here, so the check after the await decides about them: a
        // 401 is logged and ends in false before any pull.
        push.validateStatus = [](int status) { return status < 500; };
        auto pushing = m_client.fetch(std::move(push));
        const ApiResponse pushed = co_await pushing;
        if (pushed.statusCode != 200) {
            syncLog("[sync] push answered " + std::to_string(pushed.statusCode));
            co_return false;
        }

        // 4-5. Pull.
        const std::int64_t since = force ? 0 : m_storage.getLastSyncTime();
        RequestOptions pull;
        pull.path = QString::fromStdString(server + "/api/sync/pull?since=" + std::to_string(since));
        pull.headers.emplace_back("Authorization", bearer);
        pull.validateStatus = [](int status) { return status < 500; };
        auto pulling = m_client.fetch(std::move(pull));
        const ApiResponse pulled = co_await pulling;
        // A 200 answer whose body is not a JSON object is treated like a failed request, so merge
        // always receives an object.
        const auto reply = pulled.statusCode == 200 ? parseObject(pulled.body) : std::nullopt;
        if (!reply) {
            syncLog("[sync] pull answered " + std::to_string(pulled.statusCode) + " without an object");
            co_return false;
        }
        // 6.
        auto merging = merge(*reply, now);
        co_await merging;
        co_return true;
    } catch (const std::exception& e) {
        // 7.
        syncLog(std::string("[sync] failed: ") + e.what());
        co_return false;
    }
}

// Applies the reply in a fixed order, since later steps read what earlier ones stored. The reply
// is held by reference across suspensions, so the caller must keep it alive until this task
// finishes, as sync does by awaiting it.
QCoro::Task<> SyncService::merge(const json::object& reply, std::int64_t now) {
    // a.
    const std::int64_t lastSync = wholeOr(reply, "serverTime", now);

    // b. Favourites: the server's row wins.
    if (const json::array* rows = listOf(reply, "favorites")) {
        auto merging = mergeLibraryRows(m_storage.favoritesListenable(), *rows, nullptr, true);
        co_await merging;
    }

    // c. A newer history-cleared time removes older local history.
    const std::int64_t remoteCleared = wholeOr(reply, "historyClearedBefore", 0);
    if (m_storage.getHistoryClearedBefore() < remoteCleared) {
        // The time is stored before history rows are merged, because step d reads it back to
        // decide which of them are too old.
        auto storing = m_storage.setHistoryClearedBefore(remoteCleared);
        co_await storing;
        if (Box* box = m_storage.historyListenable()) {
            Changes changes;
            for (const auto& [key, value] : box->entries()) {
                // An entry that is not an object or has no watched_at counts as time 0 and is
                // removed. With a cleared time of 500, an entry from 499 goes and one from 500
                // stays.
                const std::int64_t watched = value.is_object() ? wholeOr(value.get_object(), "watched_at", 0) : 0;
                if (watched < remoteCleared) changes.emplace_back(key, std::nullopt);
            }
            // Removals are collected first and written after the loop, so the box is not changed
            // while its entries are being walked.
            auto writing = flush(box, changes);
            co_await writing;
        }
    }

    // d. History, never from before the cleared time.
    if (const json::array* rows = listOf(reply, "history")) {
        const std::int64_t cleared = m_storage.getHistoryClearedBefore();
        auto merging = mergeLibraryRows(m_storage.historyListenable(), *rows, [cleared](const json::object& row) {
            return wholeOr(row, "watchedAt", 0) >= cleared;
        }, false);
        co_await merging;
    }

    // e-f. Positions and series progress: the newer time wins, equal times the server's. A row
    // is taken only under its own kind of key, so that it cannot replace another record of the box.
    if (Box* box = m_storage.playbackListenable()) {
        // Describes one kind of progress record: its list in the reply, its key field, the
        // required key prefix, and the fields to copy with their defaults. Fields not named here
        // are not taken over from the server.
        struct Kind {
            const char* list;
            const char* keyField;
            const char* prefix;
            std::vector<std::pair<const char*, std::int64_t>> fields;
        };
        const Kind kinds[] = {
            {"playback", "playbackKey", "pos_", {{"positionMs", 0}, {"durationMs", 0}}},
            {"series", "seriesKey", "series_",
             {{"seasonNumber", 1}, {"episodeNumber", 1}, {"episodeIndex", 0}, {"positionMs", 0}, {"durationMs", 0}}},
        };
        for (const Kind& kind : kinds) {
            const json::array* rows = listOf(reply, kind.list);
            if (!rows) continue;
            Changes changes;
            // A coroutine may not await inside a catch handler. The exception is therefore kept,
            // the rows collected before it are written, and only then is it thrown again.
            std::exception_ptr failure;
            try {
                for (const auto& value : *rows) {
                    if (!value.is_object()) continue;
                    const json::object& row = value.get_object();
                    const json::value* keyValue = member(row, kind.keyField);
                    if (!keyValue || keyValue->is_null()) continue;
                    if (!keyValue->is_string()) throw wrongType(kind.keyField);
                    const std::string key(keyValue->get_string());
                    if (key.rfind(kind.prefix, 0) != 0) {
                        syncLog(std::string("[sync] skipped a ") + kind.list + " row outside its kind of key");
                        continue;
                    }
                    const std::int64_t remote = wholeOr(row, "updatedAt", 0);
                    const json::value* stored = box->get(key);
                    // A missing local record counts as time 0, so any row with a time of 0 or
                    // later is taken. Against a local time of 10, a row with 9 is skipped and one
                    // with 10 replaces the record.
                    const std::int64_t local = stored && stored->is_object() ? wholeOr(stored->get_object(), "updatedAt", 0) : 0;
                    if (remote < local) continue;
                    json::object entry;
                    for (const auto& [field, fallback] : kind.fields) entry[field] = wholeOr(row, field, fallback);
                    entry["updatedAt"] = remote;
                    changes.emplace_back(key, json::value(std::move(entry)));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            auto writing = flush(box, changes);
            co_await writing;
            if (failure) std::rethrow_exception(failure);
        }
    }

    // g. Settings: the server's win whenever present; any failure skips only this step.
    try {
        const json::value* settings = member(reply, "settings");
        if (settings && settings->is_object()) {
            const json::value* text = member(settings->get_object(), "settingsJson");
            if (text && text->is_string() && !text->get_string().empty()) {
                // This overload throws on malformed text, which the handler below turns into a log
                // line, so the AniList link and the sync time are still processed.
                json::value parsed = json::parse(text->get_string());
                if (parsed.is_object()) {
                    // Not awaited: the settings holder picks the record up from the box.
                    m_storage.saveSettings(applySyncableSettings(m_storage.getSettings(), parsed.get_object()));
                }
            }
        }
    } catch (const std::exception& e) {
        syncLog(std::string("[sync] settings not applied: ") + e.what());
    }

    // h.
    if (const json::value* link = member(reply, "anilistLink"); link && link->is_object()) {
        auto applying = applyRemoteAnilistLink(link->get_object());
        // The link is applied whether or not a reload callback exists. The callback runs only
        // after a real change, when storage already holds the new link.
        if (co_await applying && m_reloadAnilistLink) {
            try {
                auto reloading = m_reloadAnilistLink();
                co_await reloading;
            } catch (const std::exception& e) {
                // The link is already stored by now, so a failed reload is only logged and the
                // sync time is still saved.
                syncLog(std::string("[sync] AniList link reload failed: ") + e.what());
            }
        }
    }

    // i.
    auto storing = m_storage.setLastSyncTime(lastSync);
    co_await storing;
}

// Merges pulled favourites or history into their box and then drops the local tombstones the
// server's rows have settled. The optional take filter applies to live rows only, so deletions
// always pass. Without a box nothing happens and the tombstones stay.
QCoro::Task<> SyncService::mergeLibraryRows(Box* box, const json::array& rows,
                                            std::function<bool(const json::object&)> take, bool favorites) {
    if (!box) co_return;
    Changes changes;
    std::vector<std::string> untombstoned;
    std::exception_ptr failure;  // what the step wrote before a bad row stays written
    try {
        for (const auto& value : rows) {
            if (!value.is_object()) continue;
            const json::object& row = value.get_object();
            const std::string key = rowKey(row);
            if (isDeleted(row)) {
                changes.emplace_back(key, std::nullopt);
            } else {
                if (take && !take(row)) continue;
                auto item = rowItem(row);
                // A live row with an unreadable item is skipped before its key is noted, so the
                // local entry and any tombstone remain.
                if (!item) continue;
                changes.emplace_back(key, json::value(std::move(*item)));
            }
            // Reached by deletions and by accepted live rows alike, since either one is the
            // server's answer for that key.
            untombstoned.push_back(key);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto writing = flush(box, changes);
    co_await writing;
    // Rethrown before the tombstones are touched, so after a bad row they all remain and go out
    // again with the next push.
    if (failure) std::rethrow_exception(failure);
    const auto stones = favorites ? m_storage.getFavoriteTombstones() : m_storage.getHistoryTombstones();
    // A tombstone left behind would be pushed as a deletion next time, even for an item the server
    // has just restored.
    for (const std::string& key : untombstoned) {
        if (!stones.count(key)) continue;
        auto dropping = favorites ? m_storage.removeFavoriteTombstone(key) : m_storage.removeHistoryTombstone(key);
        co_await dropping;
    }
}

// Takes over the server's AniList link if it is newer, and returns whether anything was applied.
// An unlink time or an empty token means unlinked, and then both the token and the viewer are
// removed.
QCoro::Task<bool> SyncService::applyRemoteAnilistLink(const json::object& link) {
    const std::int64_t remoteUpdated = wholeOr(link, "updatedAt", 0);
    // Equal times change nothing: with 100 stored, a remote 100 is ignored and 101 is applied. A
    // link without updatedAt counts as 0.
    if (m_storage.getAnilistLinkUpdatedAt() >= remoteUpdated) co_return false;
    const std::optional<std::int64_t> unlinked = optionalWhole(link, "unlinkedAt");
    const std::string token = textOf(member(link, "accessToken")).value_or("");
    const json::value* viewer = member(link, "viewer");
    std::optional<std::int64_t> unlinkedTime;
    if (!unlinked && !token.empty()) {
        auto storingToken = m_storage.setAnilistAccessToken(token);
        co_await storingToken;
        // A link without a viewer object still stores its token and leaves the local viewer as it
        // was.
        if (viewer && viewer->is_object()) {
            auto storingViewer = m_storage.setAnilistViewer(viewer->get_object());
            co_await storingViewer;
        }
    } else {
        auto deletingToken = m_storage.setAnilistAccessToken(std::nullopt);
        co_await deletingToken;
        auto deletingViewer = m_storage.setAnilistViewer(std::nullopt);
        co_await deletingViewer;
        // If the token is merely missing, the link's update time serves as the unlink time: an
        // updatedAt of 101 without unlinkedAt stores 101.
        unlinkedTime = unlinked ? *unlinked : remoteUpdated;
    }
    // For a linked account the value is empty, which clears an earlier unlink time that the next
    // push would otherwise send.
    auto storingUnlinked = m_storage.setAnilistUnlinkedAt(unlinkedTime);
    co_await storingUnlinked;
    // Stored last, because the comparison at the top relies on it. If an earlier write throws, the
    // old time remains and the same link is accepted again on the next attempt.
    auto storingUpdated = m_storage.setAnilistLinkUpdatedAt(remoteUpdated);
    co_await storingUpdated;
    co_return true;
}

}  // namespace zelvik::app
