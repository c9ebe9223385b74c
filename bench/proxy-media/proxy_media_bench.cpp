/*
 * Measures the throughput of the HEVC sample entry patcher over a 16 MiB stream and of the HLS
 * playlist rewriter over a long playlist, each beside simpler work on the same input as a
 * yardstick. The inputs are function-local statics built on first use from fixed values, so
 * repeated runs read identical data. Every benchmark derives its byte rate from the input size,
 * not the output size, which keeps the rates within a group comparable.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zelvik/proxy/hls.hpp"
#include "zelvik/proxy/mp4_hevc.hpp"

using namespace zelvik::proxy;

namespace {

constexpr std::size_t kStream = 16 << 20;

// Random media bytes with a hev1 sample entry every MiB.
const std::string& stream() {
  static const std::string data = [] {
    std::string s(kStream, '\0');
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(s.data() + i, &v, 8);
    }
    // Entries start at 4096 plus a whole number of MiB, 16 in all. With 16 KiB or 64 KiB chunks
    // each one begins 4096 bytes into a chunk, so its 32 bytes never cross a chunk boundary;
    // another offset or chunk size could change that.
    for (std::size_t at = 4096; at + 32 <= s.size(); at += 1 << 20) {
      std::string w(32, '\0');
      w[3] = 0x7a;
      w.replace(4, 4, "hev1");
      w[15] = 1;
      s.replace(at, 32, w);
    }
    return s;
  }();
  return data;
}

void BM_Patcher(benchmark::State& state) {
  const std::string& data = stream();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A patcher carries state from chunk to chunk, so each pass over the stream needs a fresh one.
    HevcSampleEntryPatcher patcher;
    std::size_t out = 0;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      out += patcher.process_chunk(std::string_view(data).substr(at, chunk)).size();
    }
    // Bytes still held back after the last chunk are counted too, so the total covers the whole
    // output.
    out += patcher.take_carry().size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_MemcpyChunks(benchmark::State& state) {
  const std::string& data = stream();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::string buffer(chunk, '\0');
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      // The last chunk may be shorter than the rest; without the minimum the copy would read past
      // the end of the data.
      const std::size_t n = std::min(chunk, data.size() - at);
      std::memcpy(buffer.data(), data.data() + at, n);
      // Makes the compiler treat the buffer as read, so it cannot drop copies that the next one
      // overwrites.
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

constexpr int kSegments = 10000;

const std::string& playlist() {
  static const std::string text = [] {
    std::string s = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1000\n"
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k.bin\",IV=0x00000000000000000000000000000001\n";
    for (int i = 0; i < kSegments; ++i) {
      s += "#EXTINF:6.006,\nsegment_1080p_" + std::to_string(i) + ".ts?token=abcdef0123456789\n";
    }
    s += "#EXT-X-ENDLIST\n";
    return s;
  }();
  return text;
}

const zelvik::support::Url& base() {
  // std::get throws if the parse yields the error alternative, so a bad literal stops the run.
  static const auto url = std::get<zelvik::support::Url>(
      zelvik::support::Url::parse("https://cdn.example.com/vod/title/1080p/index.m3u8"));
  return url;
}

void BM_RewritePlaylist(benchmark::State& state) {
  HlsRewriteOptions options{"http://127.0.0.1:54321", "0123456789abcdef", true, true};
  std::size_t out = 0;
  for (auto _ : state) {
    out = std::get<std::string>(rewrite_playlist(options, playlist(), base())).size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["segments"] = kSegments;
  state.counters["out_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * playlist().size()));
}

// Peer: one pass that copies every line, the floor of any line-by-line rewrite.
void BM_CopyLines(benchmark::State& state) {
  const std::string& text = playlist();
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t nl = text.find('\n', pos);
      // Text without a final newline would end here: pos becomes size + 1 and the loop stops.
      if (nl == std::string::npos) nl = text.size();
      out.append(text, pos, nl - pos);
      out.push_back('\n');
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * playlist().size()));
}

// Peer: only resolving the 10,000 segment references against the playlist URL.
void BM_ResolveUris(benchmark::State& state) {
  std::vector<std::string> refs;
  for (int i = 0; i < kSegments; ++i) {
    // Must stay the same text as the segment lines in playlist(), or the two benchmarks no longer
    // resolve the same references.
    refs.push_back("segment_1080p_" + std::to_string(i) + ".ts?token=abcdef0123456789");
  }
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& r : refs) {
      total += std::get<zelvik::support::Url>(base().join(r)).href().size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * playlist().size()));
}

}  // namespace

// The argument is the chunk size in bytes: 1024 chunks per pass at 16 KiB, 256 at 64 KiB.
BENCHMARK(BM_Patcher)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyChunks)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewritePlaylist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveUris)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
