/* A decoder for playlists, keys and segments: XOR with the key in params (the sequence number's
   eight little-endian bytes when params is empty), segments checked for MPEG-TS sync. */
#include "guest.h"

HOST(xor_repeating) i32 xor_repeating(u8* data, u32 data_len, const u8* key, u32 key_len);
HOST(find_ts_sync) i32 find_ts_sync(const u8* data, u32 len, u32 count);

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return 7; }

EXPORT(decode_playlist)
u64 decode_playlist(const u8* in, u32 in_len, const u8* params, u32 params_len) {
  u8* out = alloc(in_len + params_len + 2);
  out[0] = '#';
  memcpy(out + 1, params, params_len);
  out[1 + params_len] = '\n';
  memcpy(out + 2 + params_len, in, in_len);
  return pack(out, in_len + params_len + 2);
}

EXPORT(decode_key) u64 decode_key(u8* in, u32 in_len, const u8* params, u32 params_len) {
  if (xor_repeating(in, in_len, params, params_len) < 0) return fail(3);
  return pack(in, in_len);
}

EXPORT(decode_segment)
u64 decode_segment(u8* in, u32 in_len, u64 sequence, const u8* params, u32 params_len) {
  u8 seq[8];
  for (int i = 0; i < 8; ++i) seq[i] = (u8)(sequence >> (8 * i));
  const u8* key = params_len ? params : seq;
  if (xor_repeating(in, in_len, key, params_len ? params_len : 8) < 0) return fail(4);
  i32 off = find_ts_sync(in, in_len, 3);
  if (off < 0) return fail(7);
  return pack(in + off, in_len - off);
}
