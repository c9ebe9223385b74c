// Inside of the binding: the opened library with its fourteen functions, the envelope
// reading and the one-call worker. Tests reach these directly.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvik::engine_binding {

// The callable functions of one opened library; closes it when dropped.
class ZelvikEngineBindings {
public:
    // Raises LibraryLoadError with the loader's text when the library or any of the
    // fourteen symbols is missing.
    explicit ZelvikEngineBindings(const std::string& path);
    ~ZelvikEngineBindings();
    ZelvikEngineBindings(const ZelvikEngineBindings&) = delete;
    ZelvikEngineBindings& operator=(const ZelvikEngineBindings&) = delete;

    using JsonCall = char* (*)(const char*);
    std::int32_t (*init)(const char*) = nullptr;
    char* (*syncAll)(std::int32_t) = nullptr;
    JsonCall listSources = nullptr;
    JsonCall resolveSource = nullptr;
    JsonCall invokeResolver = nullptr;
    JsonCall selectFastest = nullptr;
    JsonCall preparePlaylistRewrite = nullptr;
    JsonCall prepareMp4Stream = nullptr;
    std::int32_t (*closeSession)(const char*) = nullptr;
    JsonCall parseIptvM3u = nullptr;
    char* (*convertSubtitle)(const std::uint8_t*, std::size_t, const char*) = nullptr;
    void (*freeString)(char*) = nullptr;

private:
    void* m_handle = nullptr;
};

// Reads one reply string: the payload object when it says "ok": true, else a
// ZelvikEngineException with the fixed texts that name `label`.
boost::json::object decodeEnvelope(const char* reply, const std::string& label);

// The JSON calls a worker can make.
enum class JsonCallKey {
    listSources,
    resolveSource,
    invokeResolver,
    selectFastestStream,
    preparePlaylistRewrite,
    prepareMp4Stream
};

// Lives on one worker for one call, with bindings of its own.
class IsolateCaller {
public:
    explicit IsolateCaller(const std::string& libraryPath) : m_bindings(libraryPath) {}
    boost::json::object callJsonObject(const boost::json::object& request, JsonCallKey key, const std::string& label);
    boost::json::object convertSubtitle(const std::string& bytes, const std::string& hint);
    boost::json::object parseIptvM3u(const std::string& text);
    boost::json::object syncAll(std::int32_t force);

private:
    // Decodes `reply`, then frees it whether decoding succeeded or not.
    boost::json::object decodeAndFree(char* reply, const std::string& label);
    ZelvikEngineBindings m_bindings;
};

}  // namespace zelvik::engine_binding
