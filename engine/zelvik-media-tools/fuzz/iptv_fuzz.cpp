// libFuzzer target: M3U parsing must never crash, every channel it emits must be usable, and
// the JSON form must always be written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvik_media_tools::iptv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto channels = parse_m3u(text);
  for (const auto& c : channels) {
    const bool http = c.stream_url.rfind("http://", 0) == 0 || c.stream_url.rfind("https://", 0) == 0;
    if (!http || c.id.empty() || c.group.empty() || c.stream_url.find('\n') != std::string::npos) {
      std::fprintf(stderr, "bad channel: %s\n", c.stream_url.c_str());
      std::abort();
    }
  }
  zelvik::support::Json json = zelvik::support::Json::object();
  json["channels"] = channels;
  (void)zelvik::support::write_json(json);
  return 0;
}
