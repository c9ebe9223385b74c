// Skip times: openings, endings, recaps, credits and the like, from the TMDB-keyed intro
// database (films and series) and AniSkip (anime). Every failure gives an empty list.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct RetryHooks;

struct SkipInterval {
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds end{0};  // always after start
    std::string label;  // "Opening", "Ending", "Recap" (AniSkip); "Intro", "Recap", "Credits", "Outro", "Preview"

    bool operator==(const SkipInterval&) const = default;
};

class SkipService {
public:
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
        "Safari/537.36";
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // The two services' base addresses; `retryHooks` replace the retry rule's waits in tests.
    SkipService(std::string introDbUrl, std::string aniSkipUrl);
    SkipService(std::string introDbUrl, std::string aniSkipUrl, const RetryHooks& retryHooks);
    ~SkipService();
    SkipService(const SkipService&) = delete;
    SkipService& operator=(const SkipService&) = delete;

    // Sorted by start; empty on any failure.
    QCoro::Task<std::vector<SkipInterval>> getTmdbSkipTimes(std::int64_t tmdbId, std::optional<std::int64_t> season,
                                                            std::optional<std::int64_t> episode);
    QCoro::Task<std::vector<SkipInterval>> getAnimeSkipTimes(std::int64_t malId, std::int64_t episode);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zelvik::app

template <>
struct std::hash<zelvik::app::SkipInterval> {
    std::size_t operator()(const zelvik::app::SkipInterval& interval) const noexcept;
};
