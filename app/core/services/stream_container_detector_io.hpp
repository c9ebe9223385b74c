// Whether a URL serves HLS, DASH or MP4 when its path does not say: one small ranged request,
// judged by its content type and first received bytes.
#pragma once

#include "zelvik/engine_binding/models.hpp"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>

namespace zelvik::app {

class OutsideAddressCheck;

enum class StreamContainerFormat { hls, dash, mp4, unknown };
const char* streamContainerFormatName(StreamContainerFormat format);

inline constexpr std::chrono::milliseconds kContainerProbeTimeout{6000};

// GET with "Range: bytes=0-1024" (a caller header of that name replaces it). Each of connecting,
// the head and the first body bytes is bounded by kContainerProbeTimeout. Never raises: any
// failure, a refused address included, is `unknown`.
QCoro::Task<StreamContainerFormat> detectStreamContainer(std::string url, engine_binding::Headers headers,
                                                         std::shared_ptr<const OutsideAddressCheck> addressCheck);

}  // namespace zelvik::app
