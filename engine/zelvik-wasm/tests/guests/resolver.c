/* A resolver: fetches through the host, names a stream, hands a provider module to the
   secondary sandbox. The function name chooses the behaviour; cfg is the fetch request. */
#include "guest.h"

HOST(http_fetch) i32 http_fetch(const u8* req, u32 req_len, u8* out, u32 out_cap);
HOST(json_path) i32 json_path(const u8* json, u32 json_len, const u8* path, u32 path_len, u8* out,
                              u32 out_cap);
HOST(eval_provider_wasm) i32 eval_provider_wasm(const u8* wasm, u32 wasm_len, const u8* fn,
                                                u32 fn_len, const u8* in, u32 in_len, u8* out,
                                                u32 out_cap);

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return 8; }

enum { kRoom = 1 << 20 };

static u8* append(u8* out, const char* z) {
  u32 n = zlen(z);
  memcpy(out, z, n);
  return out + n;
}

EXPORT(invoke_resolver)
u64 invoke_resolver(const u8* fn, u32 fn_len, const u8* params, u32 params_len, const u8* cfg,
                    u32 cfg_len) {
  if (eq(fn, fn_len, "fetch") || eq(fn, fn_len, "fetch_small")) {
    u32 cap = eq(fn, fn_len, "fetch") ? kRoom : 16;
    u8* out = alloc(cap);
    i32 n = http_fetch(cfg, cfg_len, out, cap);
    return n < 0 ? fail(n) : pack(out, n);
  }
  if (eq(fn, fn_len, "fetch_retry")) {  /* too small first, then large enough */
    u8* out = alloc(kRoom);
    i32 n = http_fetch(cfg, cfg_len, out, 16);
    if (n != -2) return fail(1000 + n);
    n = http_fetch(cfg, cfg_len, out, kRoom);
    return n < 0 ? fail(n) : pack(out, n);
  }
  if (eq(fn, fn_len, "stream")) {  /* the final URL of the fetch, with a decoder */
    u8* reply = alloc(kRoom);
    i32 n = http_fetch(cfg, cfg_len, reply, kRoom);
    if (n < 0) return fail(n);
    u8* url = alloc(4096);
    i32 m = json_path(reply, n, (const u8*)"finalUrl", 8, url, 4096);
    if (m < 0) return fail(-100 + m);
    u8* out = alloc(m + 128);
    u8* p = append(out, "{\"url\":");
    memcpy(p, url, m);
    p = append(p + m, ",\"proxy\":{\"decoderId\":\"xor\"}}");
    return pack(out, p - out);
  }
  if (eq(fn, fn_len, "provider") || eq(fn, fn_len, "provider_small")) {
    /* params: the provider module; cfg: its entry */
    u32 cap = eq(fn, fn_len, "provider") ? 64 : 3;
    u8* out = alloc(cap);
    i32 n = eval_provider_wasm(params, params_len, cfg, cfg_len, (const u8*)"hello", 5, out, cap);
    return n < 0 ? fail(n) : pack(out, n);
  }
  return fail(99);
}
