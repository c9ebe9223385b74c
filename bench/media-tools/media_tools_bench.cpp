// In-process figures: conversion of 10,000-cue SubRip and ASS files, parsing of a 50,000-channel
// playlist (alone and with the JSON reply), and the bare line scan of that playlist as a floor.
#include <benchmark/benchmark.h>

#include <cstring>

#include "inputs.hpp"
#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/media_tools/subtitles.hpp"
#include "zelvik/support/json.hpp"

namespace {

using namespace zelvik_media_tools;

// Shared body of the two subtitle benchmarks: converts the same bytes in each iteration and hands
// the result to DoNotOptimize so that the work is not removed.
void convert(benchmark::State& state, const std::string& input, const char* hint) {
  for (auto _ : state) {
    auto out = subtitles::convert_subtitle_bytes(input, hint, subtitles::kMaxSubtitleBytes);
    benchmark::DoNotOptimize(out);
  }
  // Iterations times input size lets the library report bytes per second, which makes inputs of
  // different sizes comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_Srt10000Cues(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the file is generated only once.
  static const std::string input = media_tools_bench::make_srt(10000);
  convert(state, input, "");
}
void BM_Ass10000Cues(benchmark::State& state) {
  static const std::string input = media_tools_bench::make_ass(10000);
  convert(state, input, "");
}

// One playlist serves the parse, the JSON and the line scan benchmarks, so their times can be set
// against each other.
const std::string& m3u() {
  static const std::string input = media_tools_bench::make_m3u(50000);
  return input;
}

void BM_M3u50000Channels(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(iptv::parse_m3u(m3u()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m3u().size()));
}

// Does the parse of BM_M3u50000Channels and then fills and writes the reply, so the difference
// between the two is the cost of the JSON.
void BM_M3u50000ChannelsWithJsonReply(benchmark::State& state) {
  for (auto _ : state) {
    zelvik::support::Json reply = zelvik::support::Json::object();
    reply["channels"] = iptv::parse_m3u(m3u());
    benchmark::DoNotOptimize(zelvik::support::write_json(reply));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m3u().size()));
}

// Floor: finding the line ends of the same playlist, nothing else.
void BM_M3uLineScanFloor(benchmark::State& state) {
  const std::string& text = m3u();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    // Each search starts just past the last line end. Once p reaches the end the length is 0,
    // memchr returns null and the loop stops. The playlist gives 110,001 lines: 1 header, 100,000
    // for the channels and 10,000 option lines.
    while (const void* lf = std::memchr(p, '\n', end - p)) {
      p = static_cast<const char*>(lf) + 1;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Srt10000Cues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ass10000Cues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M3u50000Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M3u50000ChannelsWithJsonReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_M3uLineScanFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
