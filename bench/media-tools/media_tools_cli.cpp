// The benchmark's command-line side: makes the input files and converts a file the way the
// engine does, so that a whole run can be timed against ffmpeg's.
//   media_tools_cli gen-srt|gen-ass|gen-m3u <count> <out>
//   media_tools_cli convert <in> <out> [hint]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "inputs.hpp"
#include "zelvik/media_tools/subtitles.hpp"

namespace {

bool write_file(const char* path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s gen-srt|gen-ass|gen-m3u <count> <out> | convert <in> <out> [hint]\n", argv[0]);
    return 2;
  }
  const std::string command = argv[1];
  if (command.rfind("gen-", 0) == 0) {
    const int count = std::atoi(argv[2]);
    const std::string data = command == "gen-srt"   ? media_tools_bench::make_srt(count)
                             : command == "gen-ass" ? media_tools_bench::make_ass(count)
                                                    : media_tools_bench::make_m3u(count);
    return write_file(argv[3], data) ? 0 : 1;
  }
  if (command == "convert") {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto result = zelvik_media_tools::subtitles::convert_subtitle_bytes(
        bytes.str(), argc > 4 ? argv[4] : "", zelvik_media_tools::subtitles::kMaxSubtitleBytes);
    if (auto* error = std::get_if<zelvik_media_tools::MediaToolError>(&result)) {
      std::fprintf(stderr, "%s\n", error->display_text().c_str());
      return 1;
    }
    return write_file(argv[3], std::get<std::string>(result)) ? 0 : 1;
  }
  return 2;
}
