/*
 * Spends one source change, then up to kMaxRetries retries; what is spent stays spent until
 * reset(), so repeated failures end in surfaceError.
 */
#include "features/player/playback_recovery.hpp"

namespace zelvik::app {

PlaybackRecovery PlaybackRecoveryTracker::decide(bool hasNextSource) {
    if (hasNextSource && !m_fallbackUsed) {
        m_fallbackUsed = true;
        return PlaybackRecovery::fallbackSource;
    }
    if (m_retries >= kMaxRetries) return PlaybackRecovery::surfaceError;
    ++m_retries;
    return PlaybackRecovery::retrySource;
}

void PlaybackRecoveryTracker::reset() {
    m_fallbackUsed = false;
    m_retries = 0;
}

}  // namespace zelvik::app
