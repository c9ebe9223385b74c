/* A resolver guest that fetches the request given as its source config and names the fetch's
   final URL as the stream, with the params it received, and the config's "decoderId" as its
   decoder when the config has one. The including guest defines RESOLVER_HEADERS first: the
   stream's headers, a JSON object. */
#pragma once

#include "guest.h"

HOST(http_fetch) i32 http_fetch(const u8* req, u32 req_len, u8* out, u32 out_cap);
HOST(json_path) i32 json_path(const u8* json, u32 json_len, const u8* path, u32 path_len, u8* out,
                              u32 out_cap);

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return 8; }

static u8* append(u8* out, const char* z) {
  while (*z) *out++ = (u8)*z++;
  return out;
}

static u8* append_bytes(u8* out, const u8* bytes, u32 n) {
  memcpy(out, bytes, n);
  return out + n;
}

enum { kRoom = 1 << 16 };

EXPORT(invoke_resolver)
u64 invoke_resolver(const u8* fn, u32 fn_len, const u8* params, u32 params_len, const u8* cfg,
                    u32 cfg_len) {
  u8* reply = alloc(kRoom);
  i32 n = http_fetch(cfg, cfg_len, reply, kRoom);
  if (n < 0) return fail(1);
  u8* url = alloc(4096);
  i32 url_len = json_path(reply, n, (const u8*)"finalUrl", 8, url, 4096);
  if (url_len < 0) return fail(2);
  u8* decoder = alloc(256);
  i32 decoder_len = json_path(cfg, cfg_len, (const u8*)"decoderId", 9, decoder, 256);

  /* 128: the fixed text around the parts, RESOLVER_HEADERS included. */
  u8* out = alloc(params_len + url_len + (decoder_len > 0 ? decoder_len : 0) + 128);
  u8* p = append(out, "{\"headers\":" RESOLVER_HEADERS ",\"params\":");
  p = append_bytes(p, params, params_len);
  if (decoder_len > 0) {
    p = append(p, ",\"proxy\":{\"decoderId\":");
    p = append_bytes(p, decoder, decoder_len);
    p = append(p, "}");
  }
  p = append(p, ",\"url\":");
  p = append_bytes(p, url, url_len);
  p = append(p, "}");
  return pack(out, p - out);
}
