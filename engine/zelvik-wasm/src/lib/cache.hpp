// The module cache: compiled modules by digest, least recently used first out, and the keys
// callers registered. Every operation is called with the runtime's lock held.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "zelvik/wasm/runtime.hpp"

namespace zelvik::wasm {

struct Registration {
  std::string sha256;
  std::shared_ptr<const std::string> bytes;
};

struct CacheInner {
  // Digests, least recently used at the front; each at most once.
  std::list<std::string> order;
  struct Entry {
    std::shared_ptr<const CachedModule> module;
    std::list<std::string>::iterator pos;
  };
  std::unordered_map<std::string, Entry> by_sha;
  // A key stays registered when its module is evicted: the next use rebuilds the module from
  // the bytes, so a long-lived name (a decoder the proxy keeps) never goes stale.
  std::map<ModuleKey, Registration> by_id;

  // Moves the digest to the back of `order`.
  void touch(const std::string& sha256);
  // The module under the digest, counted as a use; null when not cached.
  std::shared_ptr<const CachedModule> get_by_sha(const std::string& sha256);
  // Caches the module as the most recent, then evicts from the front down to `capacity`.
  void insert(std::size_t capacity, std::shared_ptr<const CachedModule> module);
  // Registers the key for the module.
  void map_id(const ModuleKey& key, const CachedModule& module);
};

}  // namespace zelvik::wasm
