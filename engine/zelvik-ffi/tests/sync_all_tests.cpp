// Synchronisation of both resolver domains through the export's body, against a fake edge
// content service on the test network (which the shipped library cannot be pointed at).
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.hpp"
#include "lib/calls.hpp"
#include "lib/engine_slot.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::ffi {
namespace {

using testing::SignedTree;
using testkit::Reply;

// Publishing with serve() comes before sync() in a test, since sync() reads whatever the origin
// holds at that moment.
class SyncAll : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.publish_both();  // shipped: vod revision 7, sports revision 3
    auto built = build_engine(tree.config(R"(,"edgeBaseUrl":"https://origin.test/")").c_str(),
                              EngineEnvironment{network.policy(), tree.pinned()});
    // A failed build ends the set-up here, before std::get could throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<EngineInner>>(built));
    // sync_all_call takes no engine argument, so the engine has to be installed before a test
    // calls sync().
    install_engine(std::move(std::get<std::shared_ptr<EngineInner>>(built)));
  }
  void TearDown() override { remove_engine(); }

  // Serves a signed domain tree from the edge.
  void serve(const ota::ManifestSigner& signer) {
    // The counter gives each call its own directory (edge-1, then edge-2), so a second call walks
    // only its own files.
    const auto remote = tree.root.path() / ("edge-" + std::to_string(++published_));
    tree.publish(remote, signer);
    for (const auto& item : testing::fs::recursive_directory_iterator(remote)) {
      if (!item.is_regular_file()) continue;
      // The path below the directory becomes the URL path: edge-1/a/b.json is served at /a/b.json.
      origin.route("/" + testing::fs::relative(item.path(), remote).generic_string(),
                   Reply::text(testing::read_file(item.path())));
    }
  }

  Json sync(int32_t force) {
    auto outcome = sync_all_call(force);
    // A failed call becomes JSON too, so the comparison in the test fails and shows the message.
    if (auto* error = std::get_if<CallError>(&outcome)) return Json{{"call error", error->message}};
    return std::get<Json>(outcome);
  }

  // Declaration order matters: origin and network are built from ca, and network also needs the
  // origin's port.
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test"}};
  testkit::TestNetwork network{ca, origin.port()};
  SignedTree tree;
  int published_ = 0;
};

TEST_F(SyncAll, EachDomainAnswersItsOwnEntryVodFirst) {
  serve(tree.vod(9));  // sports is not on the edge
  const Json expected = {
      {"domains", Json::array({
                      Json{{"domain", "vod"}, {"ok", true}, {"resolverCount", 6}, {"revision", 9}},
                      // Error texts leave the engine redacted.
                      Json{{"domain", "sports"}, {"error", "fetch of <url> failed with HTTP 404"}, {"ok", false}},
                  })}};
  EXPECT_EQ(sync(0), expected);
  // The vod tree is stored although sports failed in the same call.
  EXPECT_TRUE(testing::fs::exists(tree.cache() / "vod" / "manifest.json"));
}

TEST_F(SyncAll, ForceAcceptsARevisionBelowTheFloor) {
  serve(tree.vod(5));
  serve(tree.sports(4));
  // Without force, vod 5 is below the shipped 7 and refused, while sports 4 is above its shipped 3
  // and accepted.
  EXPECT_EQ(sync(0)["domains"],
            Json::array({Json{{"domain", "vod"},
                              {"error", "anti-replay rejection: incoming revision 5 < stored 7"},
                              {"ok", false}},
                         Json{{"domain", "sports"}, {"ok", true}, {"resolverCount", 1}, {"revision", 4}}}));
  // The edge still serves the same trees; only the flag differs, and vod 5 now replaces 7.
  EXPECT_EQ(sync(1)["domains"][0],
            (Json{{"domain", "vod"}, {"ok", true}, {"resolverCount", 6}, {"revision", 5}}));
}

}  // namespace
}  // namespace zelvik::ffi
