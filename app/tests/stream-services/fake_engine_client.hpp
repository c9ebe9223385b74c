// An engine client for service tests: records the calls the services make and answers the
// session and subtitle calls from a script; every other call fails.
#pragma once

#include "core/services/zelvik_engine_client.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::app::testing {

class FakeEngineClient : public ZelvikEngineClient {
public:
    // Keeps the session id as it was passed in, so a test can tell a request for a new session
    // (nullopt) from one that reuses an existing session.
    struct RewriteCall {
        std::string body;
        std::optional<std::string> sessionId;
    };
    std::vector<RewriteCall> rewrites;
    std::vector<std::pair<std::string, eb::Headers>> mp4Streams;
    std::vector<std::pair<std::string, eb::Headers>> hlsSessions;
    std::vector<std::string> closed;
    std::vector<std::string> converted;
    // Passes the bytes through by default; a test can replace it to return other text or to throw,
    // and a throw then surfaces from the awaited task.
    std::function<std::string(const std::string&)> convert = [](const std::string& bytes) { return bytes; };
    std::string failCloseOf;  // closing this session fails as for an unknown session
    // One counter serves the three prepare calls, so ids stay distinct across kinds: an MP4 stream
    // followed by an HLS session gives m1 and then h2.
    int nextSession = 1;

    // With no co_return in its body this is an ordinary function, not a coroutine, so the
    // exception leaves at the call itself and not when a task is awaited. The other unscripted
    // calls work the same way.
    QCoro::Task<std::vector<eb::SourceDto>> listSources(std::optional<std::string>, std::optional<std::string>) override {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<eb::PreparedStream> resolveSource(std::string, std::optional<std::string>, boost::json::object) override {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<boost::json::value> invokeSource(std::string, boost::json::object) override {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<eb::SelectionOutcome> selectFastestStream(std::vector<eb::StreamVariantDto>, eb::StreamSelectionSpeed,
                                                          std::int64_t, std::optional<std::int64_t>, std::int64_t,
                                                          eb::SelectionProgress) override {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<eb::ProxySessionHandle> preparePlaylistRewrite(std::string body,
                                                               std::optional<std::string> sessionId) override {
        rewrites.push_back({body, sessionId});
        // The argument of value_or is evaluated even when a session id was given, so the counter
        // moves on each rewrite. A new session, a reuse of s1 and another new session return s1,
        // s1 and s3; tests that compare ids depend on this.
        const std::string id = sessionId.value_or("s" + std::to_string(nextSession++));
        co_return eb::ProxySessionHandle{id, "http://127.0.0.1:7/" + id + "/master.m3u8"};
    }
    QCoro::Task<eb::ProxySessionHandle> prepareMp4Stream(std::string url, eb::Headers headers) override {
        mp4Streams.emplace_back(url, headers);
        const std::string id = "m" + std::to_string(nextSession++);
        co_return eb::ProxySessionHandle{id, "http://127.0.0.1:7/" + id + "/stream.mp4"};
    }
    QCoro::Task<eb::ProxySessionHandle> prepareHlsSession(std::string url, eb::Headers headers) override {
        hlsSessions.emplace_back(url, headers);
        const std::string id = "h" + std::to_string(nextSession++);
        co_return eb::ProxySessionHandle{id, "http://127.0.0.1:7/" + id + "/master.m3u8"};
    }
    QCoro::Task<> closeSession(std::string sessionId) override {
        // Recorded before the failure check, so a close that throws still shows up in the list.
        closed.push_back(sessionId);
        // This function is a coroutine, so the exception is held in the task and reaches the
        // caller when it awaits.
        if (sessionId == failCloseOf) throw eb::ZelvikEngineException("failed to close session " + sessionId, -1);
        co_return;
    }
    QCoro::Task<std::string> convertSubtitle(std::string bytes) override {
        converted.push_back(bytes);
        // The input was recorded first, so a conversion that throws still leaves its bytes in
        // converted.
        co_return convert(bytes);
    }
    QCoro::Task<std::vector<eb::IptvChannelDto>> parseIptvM3u(std::string) override {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<eb::SyncAllResult> syncAll() override { throw std::logic_error("not scripted"); }
};

}  // namespace zelvik::app::testing
