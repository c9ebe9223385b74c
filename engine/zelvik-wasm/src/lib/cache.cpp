/*
 * Keeps the recency list and the digest map in step: each cached digest has one list node, and its
 * map entry holds that node's iterator, so a use moves the node to the back without searching the
 * list.
 */
#include "lib/cache.hpp"

namespace zelvik::wasm {

void CacheInner::touch(const std::string& sha256) {
  auto it = by_sha.find(sha256);
  if (it == by_sha.end()) return;
  order.splice(order.end(), order, it->second.pos);
}

std::shared_ptr<const CachedModule> CacheInner::get_by_sha(const std::string& sha256) {
  auto it = by_sha.find(sha256);
  if (it == by_sha.end()) return nullptr;
  order.splice(order.end(), order, it->second.pos);
  return it->second.module;
}

void CacheInner::insert(std::size_t capacity, std::shared_ptr<const CachedModule> module) {
  const std::string& sha = module->meta.module_sha256;
  auto it = by_sha.find(sha);
  if (it != by_sha.end()) {
    it->second.module = std::move(module);
    order.splice(order.end(), order, it->second.pos);
  } else {
    order.push_back(sha);
    by_sha.emplace(sha, Entry{std::move(module), std::prev(order.end())});
  }
  // With a capacity of 2 and the order a, b, adding c makes three entries, so a is erased from
  // both structures and b, c stay.
  while (by_sha.size() > capacity && !order.empty()) {
    by_sha.erase(order.front());
    order.pop_front();
  }
}

void CacheInner::map_id(const ModuleKey& key, const CachedModule& module) {
  by_id.insert_or_assign(key, Registration{module.meta.module_sha256, module.bytes});
}

}  // namespace zelvik::wasm
