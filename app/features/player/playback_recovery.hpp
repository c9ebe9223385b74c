// What a player does after a playback failure: the next source once, then the same source once
// more, then the error.
#pragma once

namespace zelvik::app {

enum class PlaybackRecovery { fallbackSource, retrySource, surfaceError };

class PlaybackRecoveryTracker {
public:
    static constexpr int kMaxRetries = 1;

    // `hasNextSource`: the current source's index plus one is below the number of sources.
    PlaybackRecovery decide(bool hasNextSource);
    // At every start that is not a recovery start, and at the user's Retry.
    void reset();
    // A start that failed moved on to the next source: a later failure of that one is retried.
    void markFallbackUsed() { m_fallbackUsed = true; }

private:
    bool m_fallbackUsed = false;
    int m_retries = 0;
};

}  // namespace zelvik::app
