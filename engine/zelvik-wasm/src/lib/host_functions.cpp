// The thirteen host functions of the zelvik_host namespace. None traps or returns a text: every
// outcome is an i32, -1 for anything that cannot be read, fails or cannot be written.
#include <algorithm>
#include <array>
#include <cstring>

#include "lib/internal.hpp"
#include "zelvik/host_ops/host_ops.hpp"
#include "zelvik/host_ops/json_path.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/support/text.hpp"
#include "zelvik/wasm/abi.hpp"
#include "zelvik/wasm/provider_eval.hpp"
#include "zelvik/wasm/runtime.hpp"

namespace zelvik::wasm {

using support::Json;
using wasm_interp::Value;

namespace {

// The calling instance's memory and its store's context, for one host call.
class Guest {
 public:
  // The memory is looked up by its export name for each call. Without a calling instance or such a
  // memory mem_ is null, and reads or writes of nonzero length then fail instead of dereferencing
  // it.
  explicit Guest(wasm_interp::Caller& caller)
      : ctx(static_cast<HostCtx*>(caller.store().user_data)),
        mem_(caller.instance() ? caller.instance()->memory("memory") : nullptr) {}

  HostCtx* const ctx;

  // The sum is 64 bits wide, so two 32-bit guest values cannot wrap: 0xFFFFFFF0 + 0x20 is
  // 0x100000010 and fails, where a 32-bit sum would give 0x10 and could pass.
  bool in_memory(std::uint64_t ptr, std::uint64_t len) const {
    return mem_ && ptr + len <= wasm_interp::memory_size_bytes(mem_);
  }

  // A copy of len bytes at ptr; nothing when they are not all in memory.
  std::optional<std::string> read(std::uint32_t ptr, std::uint32_t len) const {
    // A zero length succeeds with any pointer, even without a memory, so a guest may pass 0, 0 for
    // an empty argument.
    if (len == 0) return std::string();
    if (!in_memory(ptr, len)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(wasm_interp::memory_data(mem_)) + ptr, len);
  }

  // The bytes at ptr, in place; empty span when they are not all in memory (check first).
  std::span<std::uint8_t> view(std::uint32_t ptr, std::uint32_t len) const {
    if (len == 0 || !in_memory(ptr, len)) return {};
    return {wasm_interp::memory_data(mem_) + ptr, len};
  }

  bool write(std::uint32_t ptr, std::span<const std::uint8_t> bytes) const {
    if (bytes.empty()) return true;
    return mem_ && wasm_interp::memory_write(mem_, ptr, bytes);
  }

  // The output convention: -2 when it does not fit out_cap, -1 when it cannot be written,
  // else the number of bytes written.
  std::int32_t write_output(std::uint32_t out_ptr, std::uint32_t out_cap,
                            std::span<const std::uint8_t> bytes) const {
    // Size is tested before the address: 10 bytes for an out_cap of 8 give -2 even when out_ptr is
    // bad, and an empty result gives 0 without looking at out_ptr.
    if (bytes.size() > out_cap) return -2;
    if (bytes.empty()) return 0;
    if (!in_memory(out_ptr, bytes.size())) return -1;
    if (!wasm_interp::memory_write(mem_, out_ptr, bytes)) return -1;
    return static_cast<std::int32_t>(bytes.size());
  }
  std::int32_t write_output(std::uint32_t out_ptr, std::uint32_t out_cap,
                            std::string_view bytes) const {
    return write_output(out_ptr, out_cap, as_bytes(bytes));
  }

 private:
  wasm_interp::MemoryInst* mem_;
};

using Args = std::span<const Value>;
// No bounds check is made here: the index must lie within the parameter list of the type that
// build_linker registers for the function.
inline std::uint32_t u(Args a, std::size_t i) { return a[i].as_u32(); }

// The whole output window is checked before inflating, so a bad pointer costs no work. The input
// is a copy, so the two ranges may overlap. out_cap also goes to the inflater, whose
// OutputTooLarge becomes the same -2 that write_output uses.
std::int32_t zlib_inflate(Guest& g, Args a) {
  const std::uint32_t in_ptr = u(a, 0), in_len = u(a, 1), out_ptr = u(a, 2), out_cap = u(a, 3);
  if (out_cap > 0 && !g.in_memory(out_ptr, out_cap)) return -1;
  auto in = g.read(in_ptr, in_len);
  if (!in) return -1;
  auto out = host_ops::zlib_inflate(as_bytes(*in), u(a, 4) != 0, out_cap);
  if (!out)
    return out.error().kind() == host_ops::HostOpError::Kind::OutputTooLarge ? -2 : -1;
  return g.write_output(out_ptr, out_cap, *out);
}

// The first offset from which `count` packets of 188 bytes all start with the sync byte 0x47.
std::int32_t find_ts_sync(Guest& g, Args a) {
  auto buf = g.read(u(a, 0), u(a, 1));
  if (!buf || buf->empty()) return -1;
  const std::uint64_t count = u(a, 2);
  // Zero packets match at offset 0, but only in a buffer with data, as an empty one has already
  // returned -1.
  if (count == 0) return 0;
  constexpr std::size_t kPacket = 188;
  // One pass in offset order, with the length of the current run of sync bytes in each of the
  // 188 residue classes. Runs complete in the order of their first offsets, so the first run to
  // reach `count` starts at the answer.
  std::array<std::uint64_t, kPacket> run{};
  std::array<std::uint64_t, kPacket> start{};
  std::size_t r = 0;
  for (std::size_t p = 0; p < buf->size(); ++p) {
    if (static_cast<std::uint8_t>((*buf)[p]) == 0x47) {
      if (run[r] == 0) start[r] = p;
      // With a count of 3 and sync bytes at 5, 193 and 381, class 5 reaches 3 at p = 381 and the
      // answer is 5. Only the sync bytes must be in the buffer; the last packet may be cut short.
      if (++run[r] >= count) return static_cast<std::int32_t>(start[r]);
    } else {
      // A miss ends the run of this residue class alone. start[r] may stay stale, because the next
      // sync byte of the class sets it again.
      run[r] = 0;
    }
    if (++r == kPacket) r = 0;
  }
  return -1;
}

std::int32_t png_decode(Guest& g, Args a) {
  const std::uint32_t mode = u(a, 4);
  // Tested at full width, since the later cast to eight bits would turn 256 into the valid mode 0.
  if (mode > 1) return -1;
  auto in = g.read(u(a, 0), u(a, 1));
  if (!in) return -1;
  auto out = host_ops::png_decode(as_bytes(*in), static_cast<std::uint8_t>(mode));
  if (!out) return -1;
  return g.write_output(u(a, 2), u(a, 3), *out);
}

std::int32_t aes_decrypt(Guest& g, Args a) {
  auto mode = host_ops::aes_mode_from_number(u(a, 0));
  if (!mode) return -1;
  // The guest passes no IV length: 12 bytes are read for GCM and 16 for the other modes, so the IV
  // pointer must have that many readable bytes behind it.
  const std::uint32_t iv_len = *mode == host_ops::AesMode::Aes128Gcm ? 12 : 16;
  auto key = g.read(u(a, 1), u(a, 2));
  auto iv = g.read(u(a, 3), iv_len);
  auto data = g.read(u(a, 4), u(a, 5));
  if (!key || !iv || !data) return -1;
  auto out = host_ops::aes_decrypt(*mode, as_bytes(*key), as_bytes(*iv), as_bytes(*data));
  if (!out) return -1;
  return g.write_output(u(a, 6), u(a, 7), *out);
}

std::int32_t chacha20_xor(Guest& g, Args a) {
  auto key = g.read(u(a, 0), 32);
  auto nonce = g.read(u(a, 1), 12);
  const std::uint32_t data_ptr = u(a, 3), data_len = u(a, 4);
  // The range is checked here because view answers a range outside memory with an empty span,
  // which would otherwise look like a call with no data.
  if (!key || !nonce || (data_len > 0 && !g.in_memory(data_ptr, data_len))) return -1;
  // The key and nonce are copies, so the data may overlap them; it is transformed in place.
  auto done = host_ops::chacha20_xor(as_bytes(*key), as_bytes(*nonce), u(a, 2),
                                     g.view(data_ptr, data_len));
  return done ? 0 : -1;
}

std::int32_t xor_repeating(Guest& g, Args a) {
  const std::uint32_t data_ptr = u(a, 0), data_len = u(a, 1);
  // The key is copied before the data changes, so a key lying inside the data keeps its original
  // bytes throughout.
  auto key = g.read(u(a, 2), u(a, 3));
  if (!key || (data_len > 0 && !g.in_memory(data_ptr, data_len))) return -1;
  auto done = host_ops::xor_repeating(g.view(data_ptr, data_len), as_bytes(*key));
  return done ? 0 : -1;
}

std::int32_t hmac_sha256(Guest& g, Args a) {
  auto key = g.read(u(a, 0), u(a, 1));
  auto data = g.read(u(a, 2), u(a, 3));
  if (!key || !data) return -1;
  const std::uint32_t out_ptr = u(a, 4);
  // The guest passes no output capacity: it must supply 32 bytes at out_ptr, and they are checked
  // before any hashing.
  if (!g.in_memory(out_ptr, 32)) return -1;
  auto mac = host_ops::hmac_sha256(as_bytes(*key), as_bytes(*data));
  return g.write(out_ptr, mac) ? 32 : -1;
}

std::int32_t sha256(Guest& g, Args a) {
  auto in = g.read(u(a, 0), u(a, 1));
  if (!in) return -1;
  const std::uint32_t out_ptr = u(a, 2);
  if (!g.in_memory(out_ptr, 32)) return -1;
  auto digest = host_ops::sha256_digest(as_bytes(*in));
  return g.write(out_ptr, digest) ? 32 : -1;
}

// Standard base64 with padding; text with more "=" than needed after a whole group is also
// accepted.
std::optional<std::string> decode_body_b64(std::string_view text) {
  using support::Base64Alphabet;
  using support::Base64Padding;
  auto first = support::base64_decode(text, Base64Alphabet::Standard, Base64Padding::Canonical);
  if (auto* bytes = std::get_if<std::string>(&first)) return std::move(*bytes);
  // "QUJD=" is retried as "QUJD" and gives "ABC". The retry still asks for canonical padding, so
  // text whose last group needs "=" cannot pass once it is stripped.
  std::string_view stripped = text;
  while (!stripped.empty() && stripped.back() == '=') stripped.remove_suffix(1);
  auto second =
      support::base64_decode(stripped, Base64Alphabet::Standard, Base64Padding::Canonical);
  if (auto* bytes = std::get_if<std::string>(&second)) return std::move(*bytes);
  return std::nullopt;
}

// The two accepted shapes differ in strictness: an object value that is not a string becomes an
// empty string, while one array element that is not a pair of strings refuses the whole set. The
// array form can repeat a name, as in [["A","1"],["A","2"]].
std::optional<http::HeaderPairs> parse_header_pairs(const Json& headers) {
  http::HeaderPairs pairs;
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items())
      pairs.emplace_back(name, value.is_string() ? value.get<std::string>() : std::string());
    return pairs;
  }
  if (!headers.is_array()) return std::nullopt;
  for (const Json& pair : headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return std::nullopt;
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

std::optional<http::HttpRequest> read_fetch_request(std::string_view text) {
  auto doc = support::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& req = *doc;
  auto member = [&](const char* name) -> const Json* {
    auto it = req.find(name);
    return it == req.end() ? nullptr : &*it;
  };
  http::HttpRequest out;
  const Json* url = member("url");
  if (!url || !url->is_string()) return std::nullopt;
  out.url = url->get<std::string>();
  const Json* method = member("method");
  out.method = method && method->is_string() ? support::to_upper(method->get<std::string>()) : "GET";
  // Headers may be left out, but a present value of the wrong shape, null included, fails the
  // request.
  if (const Json* headers = member("headers")) {
    auto pairs = parse_header_pairs(*headers);
    if (!pairs) return std::nullopt;
    out.headers = std::move(*pairs);
  }
  // bodyB64 wins over body when it is a string. Null counts as absent and lets body apply, any
  // other type fails the request, and a body that is not a string is ignored.
  const Json* body_b64 = member("bodyB64");
  if (body_b64 && body_b64->is_string()) {
    auto body = decode_body_b64(body_b64->get<std::string>());
    if (!body) return std::nullopt;
    out.body = std::move(*body);
  } else if (body_b64 && !body_b64->is_null()) {
    return std::nullopt;
  } else if (const Json* body = member("body"); body && body->is_string()) {
    out.body = body->get<std::string>();
  }
  if (const Json* referer = member("referer"); referer && referer->is_string())
    out.referer = referer->get<std::string>();
  // forward_referer is consulted only when forwardReferer is absent. Anything but the boolean true
  // means false, even the string "true".
  const Json* forward = member("forwardReferer");
  if (!forward) forward = member("forward_referer");
  out.forward_referer = forward && forward->is_boolean() && forward->get<bool>();
  return out;
}

// The body travels as base64 because JSON text cannot carry arbitrary bytes. Headers are an array
// of pairs, so repeated names and their order survive.
std::string serialize_http_response(const http::HttpResponse& res) {
  Json headers = Json::array();
  for (const auto& [name, value] : res.headers) headers.push_back(Json::array({name, value}));
  Json reply = {
      {"bodyB64", support::base64_encode(res.body)},
      {"cloudBlocked", res.cloud_blocked},
      {"cloudSignal", std::string(http::to_string(res.cloud_signal))},
      {"finalUrl", res.final_url},
      {"headers", std::move(headers)},
      {"status", res.status},
  };
  return support::write_json(reply);
}

std::int32_t http_fetch(Guest& g, Args a) {
  // allow_fetch is set only for instances given a budget, so a module being validated during
  // loading fails here before any request is made.
  if (!g.ctx || !g.ctx->allow_fetch || !g.ctx->budget || !g.ctx->client) return -1;
  auto text = g.read(u(a, 0), u(a, 1));
  if (!text) return -1;
  auto request = read_fetch_request(*text);
  if (!request) return -1;
  auto result = g.ctx->client->execute(*request, g.ctx->budget);
  const auto* response = std::get_if<http::HttpResponse>(&result);
  if (!response) return -1;
  return g.write_output(u(a, 2), u(a, 3), serialize_http_response(*response));
}

std::int32_t json_path(Guest& g, Args a) {
  auto json = g.read(u(a, 0), u(a, 1));
  auto path = g.read(u(a, 2), u(a, 3));
  if (!json || !path || !support::is_valid_utf8(*path)) return -1;
  auto value = host_ops::json_path(as_bytes(*json), *path);
  if (!value) return -1;
  return g.write_output(u(a, 4), u(a, 5), support::write_json(*value));
}

std::int32_t regex_capture(Guest& g, Args a) {
  auto text = g.read(u(a, 0), u(a, 1));
  auto pattern = g.read(u(a, 2), u(a, 3));
  if (!text || !pattern || !support::is_valid_utf8(*text) || !support::is_valid_utf8(*pattern))
    return -1;
  auto captured = host_ops::regex_capture(*text, *pattern, u(a, 4));
  if (!captured) return -1;
  return g.write_output(u(a, 5), u(a, 6), *captured);
}

std::int32_t html_select(Guest& g, Args a) {
  auto html = g.read(u(a, 0), u(a, 1));
  auto selector = g.read(u(a, 2), u(a, 3));
  auto attr = g.read(u(a, 4), u(a, 5));
  if (!html || !selector || !attr) return -1;
  if (!support::is_valid_utf8(*html) || !support::is_valid_utf8(*selector) ||
      (!attr->empty() && !support::is_valid_utf8(*attr)))
    return -1;
  // An empty attribute name means that no attribute was asked for and is passed on as nullopt.
  auto selected = host_ops::html_select(
      *html, *selector,
      attr->empty() ? std::nullopt : std::optional<std::string_view>(*attr));
  if (!selected) return -1;
  Json texts = Json::array();
  for (std::string& t : *selected) texts.push_back(std::move(t));
  return g.write_output(u(a, 6), u(a, 7), support::write_json(texts));
}

std::int32_t eval_provider_wasm(Guest& g, Args a) {
  // Refused without fetch permission, thus also during loading, and while another evaluation is
  // under way in the same context.
  if (!g.ctx || !g.ctx->allow_fetch || g.ctx->provider_depth != 0) return -1;
  auto module = g.read(u(a, 0), u(a, 1));
  auto name = g.read(u(a, 2), u(a, 3));
  auto input = g.read(u(a, 4), u(a, 5));
  if (!module || !name || !input || !support::is_valid_utf8(*name)) return -1;
  const std::uint32_t out_ptr = u(a, 6), out_cap = u(a, 7);
  struct Depth {
    HostCtx* ctx;
    // The destructor lowers the count even if run throws. wrap swallows that exception, and a
    // count left at 1 would refuse each later call in this context.
    explicit Depth(HostCtx* c) : ctx(c) { ++ctx->provider_depth; }
    ~Depth() { --ctx->provider_depth; }
  };
  Result<std::string> out = [&] {
    Depth depth(g.ctx);
    return provider_eval::run(*module, *name, *input, out_cap);
  }();
  if (!out) {
    const WasmError& e = out.error();
    // -2 is passed on whether the provider returned it or reported a length over its cap; the
    // other failures become -1.
    return e.kind() == WasmError::Kind::GuestError && e.code() == -2 ? -2 : -1;
  }
  return g.write_output(out_ptr, out_cap, *out);
}

using Impl = std::int32_t (*)(Guest&, Args);

// Adapts an implementation to the interpreter's host function type. C++ exceptions stop here,
// results[0] is set on both paths, and the empty optional returned means that no trap occurred.
wasm_interp::HostFunc wrap(Impl impl) {
  return [impl](wasm_interp::Caller& caller, Args args,
                std::span<Value> results) -> std::optional<std::string> {
    std::int32_t r = -1;
    try {
      Guest g(caller);
      r = impl(g, args);
    } catch (...) {
      r = -1;  // an allocation failure or a library exception is a failed operation
    }
    results[0] = Value::i32(r);
    return std::nullopt;
  };
}

wasm_interp::Linker build_linker() {
  static constexpr std::pair<std::string_view, Impl> kFunctions[] = {
      {"zlib_inflate", zlib_inflate},   {"find_ts_sync", find_ts_sync},
      {"png_decode", png_decode},       {"aes_decrypt", aes_decrypt},
      {"chacha20_xor", chacha20_xor},   {"xor_repeating", xor_repeating},
      {"hmac_sha256", hmac_sha256},     {"sha256", sha256},
      {"http_fetch", http_fetch},       {"json_path", json_path},
      {"regex_capture", regex_capture}, {"html_select", html_select},
      {"eval_provider_wasm", eval_provider_wasm},
  };
  // Adding a function to only one of the two lists stops the build. Equal counts do not prove
  // equal names, so the type lookup below also rejects a name it does not know.
  static_assert(std::size(kFunctions) == kHostFunctionNames.size());
  wasm_interp::Linker linker;
  for (const auto& [name, impl] : kFunctions) {
    // The type comes from the same lookup that WasmRuntime::build uses to check a module's
    // imports, so an import accepted there has the type registered here.
    auto type = expected_host_func_type(name);
    if (!type || !linker.func(std::string(kHostNamespace), std::string(name), *type, wrap(impl)))
      std::abort();  // static registration: fixed names and types cannot clash
  }
  return linker;
}

}  // namespace

const wasm_interp::Linker& host_linker() {
  static const wasm_interp::Linker linker = build_linker();
  return linker;
}

}  // namespace zelvik::wasm
