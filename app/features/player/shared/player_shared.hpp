// Player helpers both player screens share: controller disposal, the runtime-duration probe that
// tells whether a stream is the right title, and the formatters of the player's texts.
#pragma once

#include "core/api/api_client.hpp"
#include "zelvik/engine_binding/models.hpp"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik::app {

class OutsideAddressCheck;
class VideoController;
struct PlaybackSource;

// Removes the listener, then asks the controller to pause and to dispose without waiting;
// every error, now or later, is ignored. Nothing for a null controller.
void disposeVideoController(std::shared_ptr<VideoController> controller, std::optional<std::uint64_t> listenerId);

// Whether a stream of `playlistSeconds` can be a title of `expectedMinutes`: always for no
// expectation (0 or less); else within 15 % of the runtime, at least 8 minutes. NaN never.
bool runtimeMatchesStream(double expectedMinutes, double playlistSeconds);

inline constexpr std::chrono::milliseconds kRuntimeProbeDeadline{6000};
inline constexpr qint64 kRuntimeProbeBodyLimit = 4 * 1024 * 1024;

// The running time of an HLS stream: the #EXTINF durations of its media playlist, following a
// master playlist to its first variant. None on any failure: a URL that is not http(s) or that
// `addressCheck` refuses (each of the two fetches is checked), more than the 6 s deadline for the
// whole probe, a body over 4 MiB, a master that leads to another master, no #EXTINF line.
// `client` none: a plain client made for this probe.
QCoro::Task<std::optional<double>> hlsPlaylistDurationSeconds(std::string url, engine_binding::Headers headers,
                                                              std::optional<ApiClient> client,
                                                              std::shared_ptr<const OutsideAddressCheck> addressCheck);
// The sum of the "#EXTINF:<digits and dots>" values of a media playlist, none without one.
std::optional<double> sumExtinfSeconds(std::string_view playlist);
// The URI line after the first "#EXT-X-STREAM-INF" of a master playlist, as written; none
// when the text is a media playlist or the entry has no URI.
std::optional<std::string> firstVariantUri(std::string_view playlist);
bool isMasterPlaylist(std::string_view playlist);

// The probe's client: one per app run, without the retry rule.
ApiClient makeStreamProbeClient();

// "mm:ss" under an hour, else "h:mm:ss". Negative durations read as zero.
std::string formatDuration(std::chrono::milliseconds duration);
// Seconds with one decimal and "s", "+" when positive: "+1.5s", "0.0s", "-30.0s".
std::string formatSubtitleOffset(std::chrono::milliseconds offset);
// The built-in default source (id "default", label "Default") by the localised word; any other
// source by its label. `locale` as the UI's ("en", "vi", "zh").
std::string sourceDisplayLabel(std::string_view locale, const PlaybackSource& source);
// The language name as given ("English" reads the same in every UI language).
std::string subtitleLanguageDisplay(std::string_view locale, const std::string& language);

}  // namespace zelvik::app
