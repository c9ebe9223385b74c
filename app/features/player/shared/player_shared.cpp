/*
 * Shuts a video controller down without waiting, measures an HLS stream through its playlist, and
 * formats the player's texts. The measurement fetches a playlist, follows a master one level down
 * and adds up its segment durations, all under one deadline and one cancel token. Its result can
 * then be compared with the expected runtime of a title. Failures of the fetch end as an empty
 * optional, so callers see "unknown" and not an error.
 */
#include "features/player/shared/player_shared.hpp"

#include "core/async/deadline.hpp"
#include "core/models/playback_source.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/services/ascii_text.hpp"
#include "core/services/hls_lines.hpp"
#include "features/player/player_texts.hpp"
#include "features/player/video_controller.hpp"

#include <QUrl>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zelvik::app {

namespace {

// Holds a shared pointer in the coroutine frame, because the step is a member coroutine that still
// uses the controller after every other owner may have let go. The catch keeps a late failure from
// surfacing in a task nobody awaits.
QCoro::Task<> ignoringErrors(std::shared_ptr<VideoController> keepAlive, QCoro::Task<> step) {
    try {
        co_await std::move(step);
    } catch (...) {
    }
}

// Starts the step and leaves it running; the controller lives until it ends.
void startIgnoringErrors(const std::shared_ptr<VideoController>& controller, QCoro::Task<> (VideoController::*step)()) {
    // Covers a step that throws before it has returned a task; ignoringErrors handles what fails
    // later.
    try {
        ignoringErrors(controller, (controller.get()->*step)());
    } catch (...) {
    }
}

bool isHttpUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// One fetch of the probe: the body as text, or none (refused, failed, too large).
QCoro::Task<std::optional<std::string>> fetchPlaylist(ApiClient client, std::string url,
                                                      const engine_binding::Headers& headers,
                                                      std::shared_ptr<const OutsideAddressCheck> addressCheck,
                                                      std::shared_ptr<CancelToken> stop) {
    // The headers come by reference, so the caller must keep them alive until this task ends;
    // probeDuration does so by owning them and awaiting each fetch.
    const QUrl address(QString::fromStdString(url));
    if (!isHttpUrl(address)) co_return std::nullopt;
    RequestOptions request;
    request.path = address.toString(QUrl::FullyEncoded);
    for (const auto& [name, value] : headers) request.headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    request.sendTimeout = kRuntimeProbeDeadline;
    request.receiveTimeout = kRuntimeProbeDeadline;
    request.cancelToken = std::move(stop);
    request.addressCheck = std::move(addressCheck);
    // Shared with the sink, which is moved away inside the request, so the text can still be read
    // here after the fetch.
    auto body = std::make_shared<QByteArray>();
    request.bodySink = [body](const QByteArray& piece) {
        // Tested before appending, so the buffer never grows past the limit; a body of exactly the
        // limit is still accepted.
        if (body->size() + piece.size() > kRuntimeProbeBodyLimit) return false;
        body->append(piece);
        return true;
    };
    try {
        co_await client.fetch(std::move(request));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    co_return body->toStdString();
}

QCoro::Task<std::optional<double>> probeDuration(ApiClient http, std::string url, engine_binding::Headers headers,
                                                 std::shared_ptr<const OutsideAddressCheck> addressCheck,
                                                 std::shared_ptr<CancelToken> stop) {
    auto body = co_await fetchPlaylist(http, url, headers, addressCheck, stop);
    if (!body) co_return std::nullopt;
    if (isMasterPlaylist(*body)) {
        const auto uri = firstVariantUri(*body);
        if (!uri) co_return std::nullopt;
        // The variant's URI may be relative, so it is resolved against the address the master was
        // asked from. It may also name another host, which is why the second fetch gets the
        // address check again.
        const std::string next = hls::UriResolver(url).resolve(*uri);
        body = co_await fetchPlaylist(http, next, headers, addressCheck, stop);
        // Only one level is followed, which also keeps playlists that point at each other from
        // looping.
        if (!body || isMasterPlaylist(*body)) co_return std::nullopt;
    }
    co_return sumExtinfSeconds(*body);
}

}  // namespace

void disposeVideoController(std::shared_ptr<VideoController> controller, std::optional<std::uint64_t> listenerId) {
    if (!controller) return;
    try {
        // Removed first, so that the listener does not hear the changes that pausing and disposing
        // cause. An error here must not keep the two steps below from running.
        if (listenerId) controller->removeListener(*listenerId);
    } catch (...) {
    }
    // Both are asked at once, pause first; neither is awaited.
    startIgnoringErrors(controller, &VideoController::pause);
    startIgnoringErrors(controller, &VideoController::dispose);
}

bool runtimeMatchesStream(double expectedMinutes, double playlistSeconds) {
    if (expectedMinutes <= 0) return true;
    if (std::isnan(playlistSeconds)) return false;
    const double expectedSeconds = 60 * expectedMinutes;
    // The fixed 480 s margin rules up to 3200 s (53 min 20 s), the 15 % beyond. For 40 minutes
    // (2400 s) 15 % would be 360 s, so 1920 to 2880 s match; for 100 minutes (6000 s) the margin
    // is 900 s, so 5100 to 6900 s match.
    return std::abs(playlistSeconds - expectedSeconds) <= std::max(expectedSeconds * 0.15, 480.0);
}

// Searches for the tag itself, without splitting lines. "#EXTINF:9.5," and "#EXTINF:10," give
// 19.5. The sum stays empty until a tag with digits or dots is met, which keeps "no durations"
// apart from a total of zero.
std::optional<double> sumExtinfSeconds(std::string_view playlist) {
    static constexpr std::string_view kTag = "#EXTINF:";
    std::optional<double> sum;
    for (std::size_t at = playlist.find(kTag); at != std::string_view::npos; at = playlist.find(kTag, at)) {
        at += kTag.size();
        std::size_t end = at;
        while (end < playlist.size() && ((playlist[end] >= '0' && playlist[end] <= '9') || playlist[end] == '.')) ++end;
        // The position already lies past the tag, so the next search moves on.
        if (end == at) continue;
        // A capture like "1.2.3" is not a number and adds nothing.
        const std::string number(playlist.substr(at, end - at));
        char* parsedEnd = nullptr;
        const double value = std::strtod(number.c_str(), &parsedEnd);
        // strtod stops at the first character it cannot use, so the whole capture counts as a
        // number only when it stopped at the end. A rejected capture still turns an empty sum into
        // 0.
        sum = sum.value_or(0) + (parsedEnd == number.c_str() + number.size() ? value : 0);
        at = end;
    }
    return sum;
}

bool isMasterPlaylist(std::string_view playlist) { return playlist.find("#EXT-X-STREAM-INF") != std::string_view::npos; }

std::optional<std::string> firstVariantUri(std::string_view playlist) {
    bool afterStreamInf = false;
    for (const auto& line : hls::splitLines(playlist)) {
        const std::string_view text = ascii::trim(line.text);
        if (!afterStreamInf) {
            // 17 is the length of the tag, so this is a prefix test that ignores the attributes
            // after it.
            afterStreamInf = text.substr(0, 17) == "#EXT-X-STREAM-INF";
            continue;
        }
        // Blank lines and further tags or comments may stand between the entry and its URI; they
        // are skipped.
        if (!text.empty() && text.front() != '#') return std::string(text);
    }
    return std::nullopt;
}

ApiClient makeStreamProbeClient() {
    ClientOptions options;
    options.maxReplyBytes = kTextReplyLimit;
    options.deadline = kRequestDeadline;
    return ApiClient(std::move(options));
}

QCoro::Task<std::optional<double>> hlsPlaylistDurationSeconds(std::string url, engine_binding::Headers headers,
                                                              std::optional<ApiClient> client,
                                                              std::shared_ptr<const OutsideAddressCheck> addressCheck) {
    ApiClient http = client ? *client : makeStreamProbeClient();
    // One deadline for the whole probe, address checks included; the token stops the fetch.
    auto stop = CancelToken::create();
    // The token is copied into the probe and kept here too, so that it can be cancelled from
    // outside.
    auto probing = probeDuration(http, std::move(url), std::move(headers), std::move(addressCheck), stop);
    auto answer = co_await untilDeadline(std::move(probing), kRuntimeProbeDeadline);
    // Cancelled on every normal outcome: after a timeout this stops the fetch still under way, and
    // after an answer there is nothing left to stop.
    stop->cancel(QStringLiteral("runtime probe ended"));
    // The outer optional is empty when the deadline won, the inner one when the probe found no
    // duration; both become none.
    if (!answer) co_return std::nullopt;
    co_return *answer;
}

std::string formatDuration(std::chrono::milliseconds duration) {
    // Fractions of a second are cut off, so 59999 ms reads "00:59" and 3725000 ms reads "1:02:05".
    const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char out[48];
    if (hours > 0) std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else std::snprintf(out, sizeof out, "%02lld:%02lld", minutes, seconds);
    return out;
}

std::string formatSubtitleOffset(std::chrono::milliseconds offset) {
    const long long ms = offset.count();
    const long long magnitude = std::llabs(ms);
    char number[48];
    // At one decimal only remainders of 250 and 750 ms are ties that binary floating point holds
    // exactly, and printf commonly rounds those to the even digit: 0.25 would read "0.2". In
    // integers, 250 gives (250 + 50) / 100 = 3 tenths, so "+0.3s", and -1250 gives "-1.3s".
    if (magnitude % 1000 == 250 || magnitude % 1000 == 750) {
        // Exact halves round away from zero, as the UI's decimal formatting does.
        const long long tenths = (magnitude + 50) / 100;
        std::snprintf(number, sizeof number, "%s%lld.%lld", ms < 0 ? "-" : "", tenths / 10, tenths % 10);
    } else {
        std::snprintf(number, sizeof number, "%.1f", static_cast<double>(ms) / 1000.0);
    }
    // The minus sign is already part of the number; only the plus has to be added.
    return (ms > 0 ? "+" : "") + std::string(number) + "s";
}

std::string sourceDisplayLabel(std::string_view locale, const PlaybackSource& source) {
    // Both fields must match, so a source with the id "default" but a label of its own keeps that
    // label.
    if (source.id == "default" && source.label == "Default") return playerText(PlayerText::defaultSource, locale).toStdString();
    return source.label;
}

std::string subtitleLanguageDisplay(std::string_view, const std::string& language) { return language; }

}  // namespace zelvik::app
