/*
 * Redirects name lookups and connections made by the loaded objects of an x86-64 Linux process to
 * a test network. install_process_network publishes the network through the atomic g_network, then
 * walks the loaded objects and writes the addresses of test_getaddrinfo and test_connect into
 * their import slots. From then on these two look a call up in the current network and hand it to
 * libc, changed or unchanged. The network is stored before the slots are patched, and later
 * installs swap the pointer without patching again. Last, the test roots are handed to Qt.
 */
#include "test_process_network.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

namespace zelvik::ffi {
namespace {

// Older networks stay alive: a lookup may still be reading one.
std::atomic<const ProcessNetwork*> g_network{nullptr};

// Makes "CDN.Example." and "cdn.example" the same key. The stored names go through it as well,
// which the lookup relies on. The lambda takes unsigned char because tolower is undefined for
// negative values.
std::string host_key(const char* node) {
  std::string name(node);
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return name;
}

int test_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  const ProcessNetwork* network = g_network.load();
  if (network != nullptr && node != nullptr) {
    const auto it = network->hosts.find(host_key(node));
    // A listed name is answered with its first address; further ones are not used.
    if (it != network->hosts.end() && !it->second.empty()) {
      // libc builds the answer from the address text, so libc's freeaddrinfo frees it.
      addrinfo numeric{};
      if (hints != nullptr) numeric = *hints;
      // The flag makes libc parse the text without asking a name server; the caller's other hints
      // stay in force.
      numeric.ai_flags |= AI_NUMERICHOST;
      return ::getaddrinfo(it->second.front().c_str(), service, &numeric, res);
    }
  }
  return ::getaddrinfo(node, service, hints, res);
}

int test_connect(int fd, const sockaddr* address, socklen_t length) {
  const ProcessNetwork* network = g_network.load();
  if (network != nullptr && address != nullptr) {
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
      sockaddr_in target;
      // Working on a copy leaves the caller's const address untouched.
      std::memcpy(&target, address, sizeof target);
      // The map is keyed in host order while the socket address is in network order: the bytes
      // 127, 0, 0, 1 become 0x7F000001.
      const auto route = network->routes.find(ntohl(target.sin_addr.s_addr));
      if (route != network->routes.end()) {
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(route->second);
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      }
    } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
      // A dual-stack socket dials IPv4 as a mapped address.
      sockaddr_in6 target;
      std::memcpy(&target, address, sizeof target);
      if (IN6_IS_ADDR_V4MAPPED(&target.sin6_addr)) {
        std::uint32_t v4 = 0;
        // A mapped address carries its IPv4 part in bytes 12 to 15. Rewriting just those keeps the
        // mapped prefix, so the IPv6 socket can still dial it.
        std::memcpy(&v4, &target.sin6_addr.s6_addr[12], 4);
        const auto route = network->routes.find(ntohl(v4));
        if (route != network->routes.end()) {
          const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
          std::memcpy(&target.sin6_addr.s6_addr[12], &loopback, 4);
          target.sin6_port = htons(route->second);
          return ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
      }
    }
  }
  // Calls without a route, other address families and too short lengths pass through unchanged.
  return ::connect(fd, address, length);
}

// The function must have the exact signature of the one it replaces, since callers were compiled
// against that.
struct Replacement {
  const char* name;
  void* function;
};

const Replacement kReplacements[] = {
    {"getaddrinfo", reinterpret_cast<void*>(&test_getaddrinfo)},
    {"connect", reinterpret_cast<void*>(&test_connect)},
};

// Judges the file name after the last slash by its prefix, so "/lib/libc.so.6" is skipped. The
// main program is reported with an empty name and is therefore patched.
bool skipped(const dl_phdr_info* info, ElfW(Addr) self_base) {
  if (info->dlpi_addr == self_base) return true;  // this library calls the system's own
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const std::string_view file = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  return file.rfind("libc.so", 0) == 0 || file.rfind("ld-linux", 0) == 0 || file.rfind("linux-vdso", 0) == 0;
}

// Points the object's import slots of the replaced functions at the replacements.
int patch_object(dl_phdr_info* info, std::size_t, void* data) {
  // Returning 0 keeps dl_iterate_phdr walking; another value would end the walk before the
  // remaining objects.
  if (skipped(info, *static_cast<ElfW(Addr)*>(data))) return 0;
  const ElfW(Dyn)* dynamic = nullptr;
  ElfW(Addr) relro_begin = 0, relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + segment.p_vaddr);
    if (segment.p_type == PT_GNU_RELRO) {
      relro_begin = info->dlpi_addr + segment.p_vaddr;
      relro_end = relro_begin + segment.p_memsz;
    }
  }
  if (dynamic == nullptr) return 0;
  // The loader relocates these pointers in place on this platform; an unrelocated one is an offset.
  auto pointer = [info](ElfW(Addr) value) { return value < info->dlpi_addr ? value + info->dlpi_addr : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  // Index 0 holds the PLT relocations, index 1 the general ones; the sizes are in bytes, so 240
  // bytes make 10 entries of 24.
  const ElfW(Rela)* tables[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(pointer(entry->d_un.d_ptr)); break;
      case DT_STRTAB: names = reinterpret_cast<const char*>(pointer(entry->d_un.d_ptr)); break;
      case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(pointer(entry->d_un.d_ptr)); break;
      case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
      case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(pointer(entry->d_un.d_ptr)); break;
      case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
      default: break;
    }
  }
  if (symbols == nullptr || names == nullptr) return 0;
  const auto page = static_cast<ElfW(Addr)>(::sysconf(_SC_PAGESIZE));
  for (int t = 0; t < 2; ++t) {
    if (tables[t] == nullptr) continue;
    for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
      const ElfW(Rela)& relocation = tables[t][i];
      const auto type = ELF64_R_TYPE(relocation.r_info);
      // Both kinds of slot hold a plain function address, one for calls through the PLT, the other
      // for pointers read from the GOT.
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(relocation.r_info)];
      // A symbol that the object defines itself is not an import.
      if (symbol.st_shndx != SHN_UNDEF) continue;
      for (const Replacement& replacement : kReplacements) {
        if (std::strcmp(names + symbol.st_name, replacement.name) != 0) continue;
        const ElfW(Addr) slot = info->dlpi_addr + relocation.r_offset;
        // mprotect needs a page-aligned address: with 4096-byte pages, slot 0x5018 gives 0x5000.
        const ElfW(Addr) slot_page = slot & ~(page - 1);
        if (::mprotect(reinterpret_cast<void*>(slot_page), page, PROT_READ | PROT_WRITE) != 0) continue;
        // Other threads may be calling through the slot, so they must see either the old or the
        // new pointer whole.
        __atomic_store_n(reinterpret_cast<void**>(slot), replacement.function, __ATOMIC_SEQ_CST);
        // A slot of the read-only-after-relocation part goes back to read-only.
        if (slot_page >= (relro_begin & ~(page - 1)) && slot_page + page <= relro_end)
          ::mprotect(reinterpret_cast<void*>(slot_page), page, PROT_READ);
      }
    }
  }
  return 0;
}

}  // namespace

void install_process_network(ProcessNetwork network) {
  static std::mutex installing;
  std::lock_guard lock(installing);
  std::map<std::string, std::vector<std::string>> hosts;
  // Names that differ just in case or a trailing dot fall together here, and the later one in map
  // order wins.
  for (auto& [name, addresses] : network.hosts) hosts[host_key(name.c_str())] = std::move(addresses);
  network.hosts = std::move(hosts);
  // Copied because network is moved from on the next line.
  const std::string roots = network.roots_pem;
  g_network.store(new ProcessNetwork(std::move(network)));
  static bool patched = false;
  if (!patched) {
    Dl_info self{};
    // On failure patched stays false, so a later install tries again.
    if (::dladdr(reinterpret_cast<const void*>(&install_process_network), &self) == 0) return;
    auto self_base = reinterpret_cast<ElfW(Addr)>(self.dli_fbase);
    // dli_fbase is the mapping's start; dlpi_addr its load bias, equal for shared objects.
    ::dl_iterate_phdr(&patch_object, &self_base);
    patched = true;
  }
  trust_roots_in_qt(roots);
}

#ifndef ZELVIK_TEST_QT_TRUST
// Lets the call above link in builds without Qt. With the macro defined, the definition comes from
// test_qt_trust.cpp, and having both would define the function twice.
void trust_roots_in_qt(const std::string&) {}
#endif

}  // namespace zelvik::ffi
