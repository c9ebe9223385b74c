/*
 * Serves a few fixed paths through a fake origin, each with a stored document that the setters can
 * replace at run time. The origin calls answer() for each request to such a path, which takes a
 * queued scripted reply first and falls back to the stored document. One mutex guards documents,
 * scripts and delays, since callers and the origin's threads both touch them.
 */
#include "zelvik/testkit/fake_edge_service.hpp"

namespace zelvik::testkit {

FakeEdgeService::FakeEdgeService() { routeDocuments(); }

// m_name copies the name and must be initialised before m_origin, whose initialiser moves it away.
FakeEdgeService::FakeEdgeService(const TestCa& ca, std::string name) : m_name(name), m_origin(ca, {std::move(name)}) {
    routeDocuments();
}

void FakeEdgeService::routeDocuments() {
    m_contentTypes = {{kCatalogPath, "application/json"},
                      {kSportsFeedPath, "application/json"},
                      {kPlaylistPath, "application/vnd.apple.mpegurl"}};
    for (const auto& [path, type] : m_contentTypes) {
        m_documents[path] = path == std::string(kPlaylistPath) ? "#EXTM3U\n" : "[]";
        m_origin.route(path, [this, path = path](const RecordedRequest&) { return answer(path); });
    }
}

std::string FakeEdgeService::baseUrl() const {
    return m_name.empty() ? "http://127.0.0.1:" + std::to_string(m_origin.port()) : "https://" + m_name;
}

void FakeEdgeService::setCatalog(std::string json) {
    std::lock_guard lock(m_mutex);
    m_documents[kCatalogPath] = std::move(json);
}

void FakeEdgeService::setSportsFeed(std::string json) {
    std::lock_guard lock(m_mutex);
    m_documents[kSportsFeedPath] = std::move(json);
}

void FakeEdgeService::setPlaylist(std::string m3u) {
    std::lock_guard lock(m_mutex);
    m_documents[kPlaylistPath] = std::move(m3u);
}

void FakeEdgeService::scriptNext(const std::string& path, Reply reply, int times) {
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < times; ++i) m_scripted[path].push_back(reply);
}

void FakeEdgeService::delayHeads(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_delays[path] = delay;
}

Reply FakeEdgeService::answer(const std::string& path) {
    std::lock_guard lock(m_mutex);
    Reply reply;
    // Each scripted reply is used once: after scriptNext(path, r, 2), the third request gets the
    // document again.
    if (auto& queue = m_scripted[path]; !queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
    } else {
        reply = Reply::text(m_documents[path], 200, m_contentTypes[path]);
        reply.ranges = true;  // a strong entity tag of the content, and 304 on a match
    }
    // Applies to scripted replies too, replacing a head_delay of their own.
    if (auto it = m_delays.find(path); it != m_delays.end()) reply.head_delay = it->second;
    return reply;
}

}  // namespace zelvik::testkit
