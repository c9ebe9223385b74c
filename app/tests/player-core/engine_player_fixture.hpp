// The TV player's world over the real engine on the test network: mpv drawn by the stage's item,
// and the media folder's files (an ffmpeg HLS stream, an MP4) served by a TLS origin under
// https://public.test for the engine's proxy to relay.
#pragma once

#include "engine_environment.hpp"
#include "network_engine_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"

namespace zelvik::app::testing {

class EnginePlayerTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        media().serve_files_on(tls);
        auto check = testAddressCheck({QString::fromStdString(media().base_url())});
        engine = std::make_unique<NetworkEngine>(ca, std::map<std::string, std::uint16_t>{{"public.test", tls.port()}},
                                                 check);
        env = std::make_shared<EngineEnvironment>(*storage, check, engine->client, stage.item);
    }

    testkit::TestCa ca;
    testkit::FakeOrigin tls{ca, {"public.test"}};
    VideoStage stage;
    std::unique_ptr<NetworkEngine> engine;
    std::shared_ptr<EngineEnvironment> env;
};

}  // namespace zelvik::app::testing
