// Guest decoders behind the routes: the decoder table, when a route decodes, the counters and
// the limit of three segment decodings at once. The guests are small C decoders built for
// wasm32 at build time (tests/guests).

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "decode_permits.hpp"
#include "inner.hpp"
#include "proxy_test_kit.hpp"
#include "zelvik/proxy/hls.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using namespace std::chrono_literals;

namespace {

std::string guest(const std::string& name) {
  std::ifstream in(std::string(ZELVIK_PROXY_GUEST_DIR) + "/" + name + ".wasm", std::ios::binary);
  EXPECT_TRUE(in) << "missing guest " << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the XOR guests compute: byte i ^ key[i % len] ^ extra.
std::string xored(std::string data, const std::string& key, unsigned char extra = 0) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>(data[i] ^ key[i % key.size()] ^ extra);
  }
  return data;
}

class DecoderTest : public ProxyTest {
 protected:
  void load(const std::string& id, const std::string& name) {
    const std::string bytes = guest(name);
    auto meta = proxy.load_decoder(id, bytes, sha_hex(bytes));
    ASSERT_TRUE(meta.ok()) << meta.error().message();
  }
  // Into the guest runtime only: the proxy does not know the decoder's capabilities.
  void load_behind_the_proxys_back(const std::string& id, const std::string& name) {
    const std::string bytes = guest(name);
    ASSERT_TRUE(wasm->load_module(zelvik::wasm::ModuleKey::decoder(id), bytes, sha_hex(bytes)).ok());
  }
  SessionInfo session(const std::string& decoder, const std::string& params = "KEY") {
    SessionConfig config(SessionKind::Hls, "https://origin.test/hls/master.m3u8");
    config.decoder_id = decoder;
    config.decoder_params = params;
    return std::get<SessionInfo>(proxy.register_session(config));
  }
  std::string target(const SessionInfo& s, const std::string& file, const std::string& url,
                     const std::string& extra = "") {
    return "/s/" + s.session_id + "/" + file + "?u=" + b64u(url) + extra;
  }
};

const std::string kPlaylist =
    "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:1,\nseg0.ts\n";

}  // namespace

TEST_F(DecoderTest, DecoderTable) {
  EXPECT_FALSE(proxy.decoder_capabilities("xor"));
  load("xor", "xor_all");
  EXPECT_EQ(proxy.decoder_capabilities("xor"), 7u);
  // A failed reload keeps what was recorded; a successful one replaces it.
  const std::string keys = guest("xor_keys");
  auto failed = proxy.load_decoder("xor", keys, sha_hex("other bytes"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("SHA-256 mismatch: expected ", 0), 0u);
  EXPECT_EQ(proxy.decoder_capabilities("xor"), 7u);
  load("xor", "xor_keys");
  EXPECT_EQ(proxy.decoder_capabilities("xor"), 2u);
}

TEST_F(DecoderTest, PlaylistsKeysAndSegmentsAreDecoded) {
  load("xor", "xor_all");
  const std::string ts(188 * 3, '\x47');
  origin.route("/hls/master.m3u8", Reply::text(xored(kPlaylist, "KEY")));
  origin.route("/hls/k.bin", Reply::text(xored("0123456789abcdef", "KEY")));
  origin.route("/hls/seg0.ts", Reply::text(xored(ts, "KEY", 5)));
  origin.route("/hls/bad.ts", Reply::text("FAIL and more"));
  auto s = session("xor");

  auto playlist = get("/s/" + s.session_id + "/master.m3u8");
  ASSERT_EQ(playlist.status, 200);
  EXPECT_EQ(playlist.header("content-type"), "application/vnd.apple.mpegurl");
  HlsRewriteOptions options{proxy.base_url(), s.session_id, true, true};
  auto base = std::get<zelvik::support::Url>(zelvik::support::Url::parse("https://origin.test/hls/master.m3u8"));
  EXPECT_EQ(playlist.body, std::get<std::string>(rewrite_playlist(options, kPlaylist, base)));

  auto key = get(target(s, "key.bin", "https://origin.test/hls/k.bin"));
  EXPECT_EQ(key.body, "0123456789abcdef");
  auto segment = get(target(s, "seg.ts", "https://origin.test/hls/seg0.ts", "&seq=261"));
  EXPECT_EQ(segment.status, 200);
  EXPECT_EQ(segment.body, ts) << "the guest got seq 261, whose low byte is 5";
  EXPECT_EQ(segment.header("content-type"), "video/mp2t");

  auto bad = get(target(s, "seg.ts", "https://origin.test/hls/bad.ts"));
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.body, "decoder failed: decoder rejected input (guest error 9)");
  const auto stats = proxy.stats();
  EXPECT_EQ(stats.segments_decoded, 1u);
  EXPECT_EQ(stats.decode_errors, 1u);
}

// Known capabilities decide; unknown ones make the route try, and the guest's refusal of an
// undeclared capability serves the raw bytes.
TEST_F(DecoderTest, CapabilitiesDecideWhatIsDecoded) {
  const std::string ts(188, '\x47');
  origin.route("/hls/master.m3u8", Reply::text(kPlaylist));
  origin.route("/hls/k.bin", Reply::text(xored("0123456789abcdef", "KEY")));
  origin.route("/hls/seg0.ts", Reply::text(ts));
  load("keys", "xor_keys");
  load_behind_the_proxys_back("unknown-keys", "xor_keys");
  auto base = std::get<zelvik::support::Url>(zelvik::support::Url::parse("https://origin.test/hls/master.m3u8"));

  for (std::string id : {"keys", "unknown-keys"}) {
    auto s = session(id);
    EXPECT_EQ(get(target(s, "key.bin", "https://origin.test/hls/k.bin")).body, "0123456789abcdef") << id;
    auto segment = get(target(s, "seg.ts", "https://origin.test/hls/seg0.ts", "&seq=1"));
    EXPECT_EQ(segment.status, 200) << id;
    EXPECT_EQ(segment.body, ts) << id;
    // Keys and segments of an HLS session come through the proxy either way; only what the
    // decoder declares is decoded (no segment above).
    HlsRewriteOptions options{proxy.base_url(), s.session_id, true, true};
    EXPECT_EQ(get("/s/" + s.session_id + "/master.m3u8").body,
              std::get<std::string>(rewrite_playlist(options, kPlaylist, base))) << id;
  }
  EXPECT_EQ(proxy.stats().segments_decoded, 0u);
  EXPECT_EQ(proxy.stats().decode_errors, 0u);
}

TEST_F(DecoderTest, DecoderNobodyLoaded) {
  origin.route("/hls/seg0.ts", Reply::text("ts"));
  auto s = session("ghost");
  for (int i = 1; i <= 2; ++i) {
    auto a = get(target(s, "seg.ts", "https://origin.test/hls/seg0.ts"));
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, "decoder failed: module not loaded: ghost");
    EXPECT_EQ(proxy.stats().decode_errors, static_cast<std::uint64_t>(i));
  }
}

TEST_F(DecoderTest, AtMostThreeSegmentDecodingsAtOnce) {
  load("xor", "xor_all");
  origin.route("/seg.ts", Reply::text(xored("segment", "KEY")));
  auto& permits = *proxy.inner()->decode_permits;
  auto request = [&](const SessionInfo& s, Answer& answer) {
    return std::thread([&, s] { answer = get(target(s, "seg.ts", "https://origin.test/seg.ts")); });
  };
  auto wait_for_queue = [&] {
    for (int i = 0; i < 30000 && permits.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
    return permits.waiting();
  };

  // Four at once: all decoded, every permit back afterwards.
  auto s = session("xor");
  std::vector<Answer> answers(4);
  std::vector<std::thread> players;
  for (auto& a : answers) players.push_back(request(s, a));
  for (auto& p : players) p.join();
  for (const auto& a : answers) EXPECT_EQ(a.body, "segment");
  EXPECT_EQ(permits.available(), 3u);
  EXPECT_EQ(proxy.stats().segments_decoded, 4u);

  // With three decodings under way (held here), the next one waits until one ends.
  std::vector<DecodePermits::Permit> running;
  for (int i = 0; i < 3; ++i) running.push_back(permits.try_acquire());
  ASSERT_FALSE(permits.try_acquire());
  Answer fourth;
  auto player = request(s, fourth);
  ASSERT_EQ(wait_for_queue(), 1u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(permits.waiting(), 1u) << "still waiting";
  running.pop_back();
  player.join();
  EXPECT_EQ(fourth.body, "segment");
  EXPECT_EQ(proxy.stats().segments_decoded, 5u);

  // Closing the session ends a waiting request at once, without taking a permit.
  running.push_back(permits.try_acquire());
  ASSERT_TRUE(running.back());
  Answer waiting;
  player = request(s, waiting);
  ASSERT_EQ(wait_for_queue(), 1u);
  EXPECT_TRUE(proxy.close_session(s.session_id));
  player.join();
  EXPECT_EQ(waiting.status, 499);
  EXPECT_EQ(waiting.body, "request cancelled");
  EXPECT_EQ(permits.waiting(), 0u);
  EXPECT_EQ(permits.available(), 0u);
  running.clear();
  EXPECT_EQ(permits.available(), 3u);
  EXPECT_EQ(proxy.stats().segments_decoded, 5u);
  EXPECT_EQ(proxy.stats().decode_errors, 0u);
}
