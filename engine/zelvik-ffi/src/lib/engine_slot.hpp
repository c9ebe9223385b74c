// The process-wide engine slot and the running engine it holds.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "envelope.hpp"

namespace zelvik::ffi {

// A running engine. Built whole by init and never changed afterwards; calls share it through
// reference-counted handles, so a replaced engine lives on until its last call ends.
struct EngineInner {
  std::string cache_dir;
  std::string bundled_dir;
  std::string edge_base_url;  // without trailing '/'
};

// Built into the engine at configure time; used when the configuration names no usable base.
const char* default_edge_base_url() noexcept;

// Reads the configuration JSON: 0 with the engine, or the status -1 / -2 of a failed init.
std::variant<std::shared_ptr<EngineInner>, int> build_engine(const char* config_json);

// Slot operations; the lock is held only to copy, swap or take the handle.
std::shared_ptr<EngineInner> take_engine();
std::shared_ptr<EngineInner> install_engine(std::shared_ptr<EngineInner> engine);
std::shared_ptr<EngineInner> remove_engine();

}  // namespace zelvik::ffi
