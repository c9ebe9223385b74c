// The master split on arbitrary playlists, and the resolver's shortcut for plain names against
// the URL parser's own resolution.
#include "core/services/hls_lines.hpp"
#include "core/services/stream_variant.hpp"

#include <cstdlib>

using namespace zelvik::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto variants = parseMasterVariants("https://origin.example/show/master.m3u8?t=1", text, {{"A", "b"}});
    for (const auto& v : variants) {
        if (v.url.empty() || (v.height && *v.height < 0) || (v.declaredBandwidthBps && *v.declaredBandwidthBps < 0))
            std::abort();
    }
    const hls::UriResolver resolver("https://origin.example/show/master.m3u8?t=1");
    const std::string_view reference = text.substr(0, text.find('\n'));
    if (resolver.resolve(reference) != resolver.resolveByParser(reference)) std::abort();
    return 0;
}
