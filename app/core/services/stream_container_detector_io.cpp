/*
 * Sends one small request and judges the reply first by its content type, then by marks in the
 * bytes received. A type that names HLS or DASH settles the matter; any other leaves it to the
 * body, where MP4 alone has no test by type.
 */
#include "core/services/stream_container_detector_io.hpp"

#include "core/api/api_client.hpp"

#include <QString>

namespace zelvik::app {

namespace {

// No value means that the type does not decide, not that the format is unknown.
std::optional<StreamContainerFormat> byContentType(const HttpHeaders& headers) {
    const QByteArray type = headerValue(headers, "content-type").value_or(QByteArray()).toLower();
    if (type.contains("mpegurl") || type.contains("m3u8")) return StreamContainerFormat::hls;
    if (type.contains("dash")) return StreamContainerFormat::dash;
    return std::nullopt;
}

}  // namespace

const char* streamContainerFormatName(StreamContainerFormat format) {
    switch (format) {
    case StreamContainerFormat::hls: return "hls";
    case StreamContainerFormat::dash: return "dash";
    case StreamContainerFormat::mp4: return "mp4";
    case StreamContainerFormat::unknown: return "unknown";
    }
    return "unknown";
}

QCoro::Task<StreamContainerFormat> detectStreamContainer(std::string url, engine_binding::Headers headers,
                                                         std::shared_ptr<const OutsideAddressCheck> addressCheck) {
    try {
        // A client of its own, gone with the probe.
        ClientOptions options;
        options.connectTimeout = kContainerProbeTimeout;
        options.receiveTimeout = kContainerProbeTimeout;
        ApiClient http(std::move(options));

        RequestOptions request;
        request.path = QString::fromStdString(url);
        putHeader(request.headers, "Range", "bytes=0-1024");
        // Added after the default Range, so that a caller's header of the same name takes effect.
        for (const auto& [name, value] : headers)
            putHeader(request.headers, QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        request.addressCheck = std::move(addressCheck);
        request.validateStatus = [](int) { return true; };  // an error page is judged like any reply
        // Uses the same test as the final judgement, so the body counts only when the content type
        // leaves the format open.
        request.partialBody = [](int, const HttpHeaders& head) { return !byContentType(head).has_value(); };
        auto fetching = http.fetch(std::move(request));
        const ApiResponse response = co_await fetching;

        if (auto format = byContentType(response.headers)) co_return *format;
        // Bytes that are not valid UTF-8 are replaced in decoding, while the ASCII marks sought
        // below survive, even in binary MP4 data.
        const QString chunk = QString::fromUtf8(response.body);
        if (chunk.contains(QLatin1String("#EXTM3U"))) co_return StreamContainerFormat::hls;
        if (chunk.contains(QLatin1String("<MPD"))) co_return StreamContainerFormat::dash;
        if (chunk.contains(QLatin1String("ftyp"))) co_return StreamContainerFormat::mp4;
    } catch (...) {
    }
    // Reached when no mark was found and after any exception, so callers need no error handling of
    // their own.
    co_return StreamContainerFormat::unknown;
}

}  // namespace zelvik::app
