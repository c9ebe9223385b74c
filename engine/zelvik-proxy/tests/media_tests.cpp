// Real media through the proxy, made at test time by ffmpeg and read back by ffprobe as a
// player would: HLS, AES-128 HLS, byte-range HLS, HLS with XOR-scrambled segments behind a
// decoder guest, and an HEVC MP4 tagged hev1.
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "proxy_test_kit.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using namespace std::chrono_literals;
using zelvik::testkit::Reply;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is flushed and closed at the end of the statement, so a command started
// next sees the complete file.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Used twice, and both uses must agree byte for byte: Media scrambles with this text, and hls()
// hands it to the guest as its parameters.
const char kXorKey[] = "{\"key\":\"zelvik\"}";
// Names its variant by a relative URI, so the same text serves each HLS directory.
const char kMaster[] =
    "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90\nmedia.m3u8\n";
constexpr int kFrames = 20;  // two seconds at ten frames per second

// The media of every test, made once.
class Media {
 public:
  // Built at the first call, so ffmpeg runs once per process; destroyed at exit, when the
  // destructor removes the directory.
  static Media& get() {
    static Media media;
    return media;
  }
  fs::path dir;
  std::string missing;  // why the media could not be made
  // Without libx265 only the HEVC test is skipped; the HLS media need libx264 and aac.
  bool hevc = false;

 private:
  // Failures of the tools are not thrown but noted in `missing`, after which the constructor
  // returns early and every media test skips itself with that reason.
  Media() {
    const Ran encoders = run("ffmpeg -hide_banner -encoders");
    if (encoders.exit != 0) {
      missing = "ffmpeg is not installed";
      return;
    }
    // The spaces around aac keep a longer encoder name that merely contains it from matching.
    for (const char* needed : {"libx264", " aac "}) {
      if (encoders.output.find(needed) == std::string::npos) {
        missing = std::string("ffmpeg has no encoder ") + needed;
        return;
      }
    }
    hevc = encoders.output.find("libx265") != std::string::npos;
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/zelvik-proxy-media-XXXXXX";
    dir = ::mkdtemp(tmpl);
    for (const char* sub : {"plain", "aes", "range", "xor", "mp4"}) fs::create_directories(dir / sub);

    // A key frame every 5 frames at 10 frames per second falls on each half second, where hls_time
    // wants to cut, so two seconds give four segments, seg0 to seg3. A list size of 0 keeps all of
    // them in the playlist.
    const std::string input =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=10:duration=2 -f lavfi "
        "-i sine=frequency=440:sample_rate=22050:duration=2 -c:v libx264 -preset ultrafast "
        "-g 5 -pix_fmt yuv420p -c:a aac -b:a 32k -f hls -hls_time 0.5 -hls_list_size 0 ";
    std::string key(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 16);
    write_file(dir / "aes/key.bin", key);
    // The first line is the URI that ffmpeg writes into the playlist, the second the path from
    // which it reads the key itself.
    write_file(dir / "aes/keyinfo", "key.bin\n" + (dir / "aes/key.bin").string() + "\n");
    const std::string d = dir.string();
    const std::string commands[] = {
        input + "-hls_segment_filename " + d + "/plain/seg%d.ts " + d + "/plain/media.m3u8",
        input + "-hls_key_info_file " + d + "/aes/keyinfo -hls_segment_filename " + d +
            "/aes/seg%d.ts " + d + "/aes/media.m3u8",
        input + "-hls_flags single_file " + d + "/range/media.m3u8",
    };
    for (const auto& command : commands) {
      const Ran r = run(command);
      if (r.exit != 0) {
        missing = "ffmpeg failed: " + r.output;
        return;
      }
    }
    for (const char* sub : {"plain", "aes", "range", "xor"}) write_file(dir / sub / "master.m3u8", kMaster);

    // The plain stream again with every segment scrambled as the XOR guest undoes it: the
    // parameter text as key, and the low byte of the segment's sequence number.
    fs::copy_file(dir / "plain/media.m3u8", dir / "xor/media.m3u8");
    const std::string xor_key = kXorKey;
    // Segments are numbered without gaps from 0, so the first missing file ends the loop, and the
    // file number is also the sequence number.
    for (int seq = 0; fs::exists(dir / "plain" / ("seg" + std::to_string(seq) + ".ts")); ++seq) {
      std::string bytes = read_file(dir / "plain" / ("seg" + std::to_string(seq) + ".ts"));
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // XOR undoes itself, so the guest can apply the same step. For segment 2, a first byte of
        // 0x47 meets '{' (0x7b) and becomes 0x3c, then 0x3e with the 2. The key text has 16
        // characters, so byte 16 meets '{' again. The cast keeps the low byte.
        bytes[i] = static_cast<char>(bytes[i] ^ xor_key[i % xor_key.size()] ^ seq);
      }
      write_file(dir / "xor" / ("seg" + std::to_string(seq) + ".ts"), bytes);
    }

    if (hevc) {
      const Ran r = run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=10:duration=1 "
                        "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hev1 "
                        "-pix_fmt yuv420p " + d + "/mp4/hev1.mp4");
      if (r.exit != 0) {
        missing = "ffmpeg failed: " + r.output;
        return;
      }
    }
  }
  ~Media() {
    // The directory is still unset when ffmpeg or an encoder was not found.
    if (!dir.empty()) fs::remove_all(dir);
  }
};

class MediaTest : public ProxyTest {
 protected:
  void SetUp() override {
    auto& media = Media::get();
    // The skip also returns from SetUp, so no routes are made and the test body does not run.
    if (!media.missing.empty()) GTEST_SKIP() << "media tests skipped: " << media.missing;
    for (const auto& entry : fs::recursive_directory_iterator(media.dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension();
      const std::string type = ext == ".m3u8" ? "application/vnd.apple.mpegurl"
                               : ext == ".mp4" ? "video/mp4"
                                               : ext == ".ts" ? "video/mp2t" : "application/octet-stream";
      // The origin mirrors the directory: plain/seg0.ts is served as /plain/seg0.ts, which lets
      // the relative URIs in the playlists resolve.
      const std::string path = "/" + fs::relative(entry.path(), media.dir).string();
      origin.route(path, Reply::file_with_ranges(entry.path(), type));
    }
  }

  std::string url(const SessionInfo& s) const { return s.local_url; }

  // Frames ffprobe decodes from the URL, read to the end.
  std::string frames(const std::string& url) const {
    // Counting frames makes ffprobe decode the whole stream, so a damaged or missing segment shows
    // as a lower count or an error.
    const Ran r = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 '" + url + "'");
    EXPECT_EQ(r.exit, 0) << r.output;
    // An HLS input lists its streams once more under its program: the first line counts.
    return r.output.substr(0, r.output.find('\n'));
  }

  // `sub` picks the media directory. With a decoder id the session also gets the key text as
  // decoder parameters.
  SessionInfo hls(const std::string& sub, std::optional<std::string> decoder = std::nullopt) {
    SessionConfig config(SessionKind::Hls, "https://origin.test/" + sub + "/master.m3u8");
    if (decoder) {
      config.decoder_id = decoder;
      config.decoder_params = kXorKey;
    }
    return std::get<SessionInfo>(proxy.register_session(config));
  }
};

}  // namespace

TEST_F(MediaTest, HlsPlaysThroughTheProxy) {
  // Read from disk without the proxy first, so that bad test media is not taken for a fault of the
  // proxy.
  const std::string direct = frames((Media::get().dir / "plain/master.m3u8").string());
  ASSERT_EQ(direct, std::to_string(kFrames));
  EXPECT_EQ(frames(url(hls("plain"))), direct);
  // Every playlist and segment came through the proxy.
  EXPECT_FALSE(origin.requests("/plain/media.m3u8").empty());
  // The last of the four segments, so playback went through to the end.
  EXPECT_FALSE(origin.requests("/plain/seg3.ts").empty());
}

TEST_F(MediaTest, AesHlsPlaysWithItsKeyThroughTheProxy) {
  const std::string playlist = read_file(Media::get().dir / "aes/media.m3u8");
  // Makes sure the stream really is encrypted and names its key by a relative URI; otherwise the
  // test could pass without any key being fetched.
  ASSERT_NE(playlist.find("#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\""), std::string::npos) << playlist;
  EXPECT_EQ(frames(url(hls("aes"))), std::to_string(kFrames));
  EXPECT_FALSE(origin.requests("/aes/key.bin").empty());
}

TEST_F(MediaTest, ByteRangeHlsPlaysThroughTheProxy) {
  const std::string playlist = read_file(Media::get().dir / "range/media.m3u8");
  // Makes sure ffmpeg did put the segments into one file as byte ranges.
  ASSERT_NE(playlist.find("#EXT-X-BYTERANGE:"), std::string::npos) << playlist;
  auto s = hls("range");
  EXPECT_EQ(frames(url(s)), std::to_string(kFrames));
  const auto requests = origin.requests("/range/media.ts");
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_TRUE(r.header("range")) << "each segment is a range";

  const std::string file = read_file(Media::get().dir / "range/media.ts");
  // Both ends of the range count: 188 to 375 is 188 bytes, one transport stream packet.
  auto part = get(seg(s, "https://origin.test/range/media.ts") + "&seq=1", {"Range: bytes=188-375"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-range"), "bytes 188-375/" + std::to_string(file.size()));
  EXPECT_EQ(part.header("content-type"), "video/mp2t");
  EXPECT_EQ(part.header("cache-control"), "no-store");
  EXPECT_EQ(part.body, file.substr(188, 188));
}

TEST_F(MediaTest, XorScrambledSegmentsPlayThroughTheDecoderGuest) {
  std::ifstream in(std::string(ZELVIK_PROXY_GUEST_DIR) + "/xor_segments.wasm", std::ios::binary);
  const std::string module{std::istreambuf_iterator<char>(in), {}};
  ASSERT_TRUE(proxy.load_decoder("xor", module, sha_hex(module)).ok());
  // Unscrambled, the segments are not media.
  EXPECT_NE(run("ffprobe -v error '" + (Media::get().dir / "xor/master.m3u8").string() + "'").exit, 0);

  EXPECT_EQ(frames(url(hls("xor", "xor"))), std::to_string(kFrames));
  // The stream has four segments; a lower bound, since a player is free to fetch one again.
  EXPECT_GE(proxy.stats().segments_decoded, 4u);
  EXPECT_EQ(proxy.stats().decode_errors, 0u);
}

TEST_F(MediaTest, HevcMp4ComesOutTaggedHvc1) {
  if (!Media::get().hevc) GTEST_SKIP() << "ffmpeg has no libx265 encoder";
  const fs::path original = Media::get().dir / "mp4/hev1.mp4";
  auto s = std::get<SessionInfo>(proxy.register_session(
      SessionConfig(SessionKind::Mp4, "https://origin.test/mp4/hev1.mp4")));

  auto whole = get("/s/" + s.session_id + "/stream.mp4");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("cache-control"), "<none>");
  // Kept in the media directory so that it is removed with the rest.
  const fs::path patched = Media::get().dir / ("patched-" + s.session_id + ".mp4");
  write_file(patched, whole.body);
  // Only the two letters of the one sample entry's type differ: "ev" of hev1, "vc" of hvc1.
  const Ran cmp = run("cmp -l " + original.string() + " " + patched.string());
  const std::string file = read_file(original);
  // Offset of the 'h', counted from 0.
  const std::size_t at = file.find("hev1");
  ASSERT_NE(at, std::string::npos);
  std::istringstream listed(cmp.output);
  std::vector<std::string> differences{std::istream_iterator<std::string>(listed), {}};
  // cmp -l prints for each differing byte its position counted from 1 and both values in octal.
  // The 'e' after the 'h' is therefore at + 2 and goes from 145 to 166 ('v'); the next byte goes
  // from 166 to 143 ('c'). Six words in all mean that just these two bytes differ.
  EXPECT_EQ(differences, (std::vector<std::string>{std::to_string(at + 2), "145", "166",
                                                   std::to_string(at + 3), "166", "143"}))
      << cmp.output;

  auto probe = [](const std::string& what) {
    return run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string -of "
               "csv=p=0 '" + what + "'").output;
  };
  EXPECT_EQ(probe(original.string()), "hev1\n");
  EXPECT_EQ(probe(s.local_url), "hvc1\n");
  // This clip lasts one second at ten frames per second, unlike the two seconds of the HLS
  // streams.
  EXPECT_EQ(frames(s.local_url), "10");

  auto part = get("/s/" + s.session_id + "/stream.mp4", {"Range: bytes=100-199"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-range"), "bytes 100-199/" + std::to_string(file.size()));
  EXPECT_EQ(part.header("content-length"), "100");
  // Renaming the tag moves no bytes, so a range must equal the same slice of the whole patched
  // body.
  EXPECT_EQ(part.body, whole.body.substr(100, 100));
  // The last request logged is the one for the range above: it went to the origin with the
  // client's bounds, not as a fetch of the whole file.
  const auto ranged = origin.requests("/mp4/hev1.mp4");
  EXPECT_EQ(ranged.back().header("range").value_or(""), "bytes=100-199");
}
