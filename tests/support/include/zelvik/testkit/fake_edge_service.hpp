// A stand-in of the edge content service on plain HTTP: the drama catalogue and the sports feed
// under strong entity tags (If-None-Match answered 304), and the IPTV playlist. Each document can
// be replaced, and the next requests to a path can be scripted to fail or answer other bodies.
#pragma once

#include "zelvik/testkit/fake_origin.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zelvik::testkit {

class FakeEdgeService {
public:
    static constexpr const char* kCatalogPath = "/azn/catalog.json";
    static constexpr const char* kSportsFeedPath = "/sports/playable-streams.json";
    static constexpr const char* kPlaylistPath = "/iptv/playlist.m3u8";

    FakeEdgeService();
    // Over HTTPS with a certificate from `ca` for `name` (reached through a test network).
    FakeEdgeService(const TestCa& ca, std::string name);

    // "http://127.0.0.1:<port>", or "https://<name>" over HTTPS: the base the services are given.
    std::string baseUrl() const;
    FakeOrigin& origin() { return m_origin; }

    void setCatalog(std::string json);
    void setSportsFeed(std::string json);
    void setPlaylist(std::string m3u);
    // The next `times` requests to `path` get `reply` in place of the document.
    void scriptNext(const std::string& path, Reply reply, int times = 1);
    // Every answer of `path` waits this long before its head.
    void delayHeads(const std::string& path, std::chrono::milliseconds delay);

    std::vector<RecordedRequest> requests(const std::string& path) const { return m_origin.requests(path); }

private:
    Reply answer(const std::string& path);
    void routeDocuments();

    std::string m_name;
    FakeOrigin m_origin;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_documents;
    std::map<std::string, std::string> m_contentTypes;
    std::map<std::string, std::deque<Reply>> m_scripted;
    std::map<std::string, std::chrono::milliseconds> m_delays;
};

}  // namespace zelvik::testkit
