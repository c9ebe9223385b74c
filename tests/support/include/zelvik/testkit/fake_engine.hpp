// Drives the fake engine library (zelvik_fake_engine*.so): opens it by the same path the
// code under test uses, so both see one instance, and reaches its script and call log.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::testkit {

class FakeEngine {
public:
    struct Call {
        std::string function;  // "init", "list_sources", "convert_subtitle", ...
        std::string request;   // the request text (for convert_subtitle: the bytes)
        std::int64_t length = -1;
        bool dataPresent = false;
        std::string hint;
        std::uint64_t thread = 0;
    };

    explicit FakeEngine(const std::string& path) {
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) throw std::runtime_error(dlerror());
        bind("zelvik_fake_engine_reset", m_reset);
        bind("zelvik_fake_engine_script", m_script);
        bind("zelvik_fake_engine_call_count", m_count);
        bind("zelvik_fake_engine_call", m_call);
        bind("zelvik_fake_engine_outstanding", m_outstanding);
        bind("zelvik_fake_engine_bad_frees", m_badFrees);
        bind("zelvik_fake_engine_null_frees", m_nullFrees);
        m_reset();
    }
    ~FakeEngine() { dlclose(m_handle); }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    void reset() { m_reset(); }
    // Adds a reply to a text function's script (none: a null pointer). The last one repeats.
    void reply(const std::string& function, std::optional<std::string> text, int delayMs = 0) {
        m_script(function.c_str(), text ? text->c_str() : nullptr, 0, delayMs);
    }
    // Adds a status to an integer function's script ("init", "close_session", "shutdown").
    void status(const std::string& function, std::int32_t value, int delayMs = 0) {
        m_script(function.c_str(), nullptr, value, delayMs);
    }
    std::vector<Call> calls() const {
        std::vector<Call> out;
        const std::size_t n = m_count();
        for (std::size_t i = 0; i < n; ++i) {
            const char* function = nullptr;
            const char* request = nullptr;
            const char* hint = nullptr;
            Call call;
            int present = 0;
            if (!m_call(i, &function, &request, &call.length, &present, &hint, &call.thread)) break;
            call.function = function;
            call.request = call.length >= 0 ? std::string(request, static_cast<std::size_t>(call.length)) : request;
            call.dataPresent = present != 0;
            call.hint = hint;
            out.push_back(std::move(call));
        }
        return out;
    }
    std::vector<Call> calls(const std::string& function) const {
        std::vector<Call> out;
        for (auto& call : calls())
            if (call.function == function) out.push_back(call);
        return out;
    }
    std::int64_t outstanding() const { return m_outstanding(); }  // strings handed out, not yet freed
    std::int64_t badFrees() const { return m_badFrees(); }        // frees of unknown or freed pointers
    std::int64_t nullFrees() const { return m_nullFrees(); }
    static std::uint64_t currentThread() { return static_cast<std::uint64_t>(pthread_self()); }

private:
    template <typename F>
    void bind(const char* name, F& slot) {
        void* symbol = dlsym(m_handle, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("fake engine lacks ") + name);
        slot = reinterpret_cast<F>(symbol);
    }

    void* m_handle = nullptr;
    void (*m_reset)() = nullptr;
    void (*m_script)(const char*, const char*, std::int32_t, std::int32_t) = nullptr;
    std::size_t (*m_count)() = nullptr;
    int (*m_call)(std::size_t, const char**, const char**, std::int64_t*, int*, const char**, std::uint64_t*) = nullptr;
    std::int64_t (*m_outstanding)() = nullptr;
    std::int64_t (*m_badFrees)() = nullptr;
    std::int64_t (*m_nullFrees)() = nullptr;
};

}  // namespace zelvik::testkit
