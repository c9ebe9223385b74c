// The scripted player world with mpv players drawn by the stage's item and streams prepared by
// the engine.
#pragma once

#include "scripted_player.hpp"

namespace zelvik::app::testing {

class EngineEnvironment : public ScriptedEnvironment {
public:
    EngineEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check,
                      std::shared_ptr<ZelvikEngineClient> engine, MpvVideoItem* item)
        : ScriptedEnvironment(storage, check), engineProxy(std::move(engine), check), m_item(item) {}
    StreamProxyService& streamProxy() override { return engineProxy; }
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        opened.push_back(source.url);
        // No case here waits for a stream to time out: the limit only has to outlast a loaded
        // machine's slow open.
        auto controller = VideoPlayerController::create(std::move(source), silentConfig(std::chrono::seconds(30)));
        m_item->setController(controller.get());
        return controller;
    }
    StreamProxyService engineProxy;
    std::vector<std::string> opened;  // the URLs the players were given

private:
    MpvVideoItem* m_item;
};

}  // namespace zelvik::app::testing
