/* A segment decoder whose XOR runs in guest code, eight bytes at a time: the interpreter's own
   speed on the decoding path, beside the decoder that calls the host's xor_repeating. */
#include "guest.h"

HOST(find_ts_sync) i32 find_ts_sync(const u8* data, u32 len, u32 count);

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return 4; }

EXPORT(decode_segment)
u64 decode_segment(u8* in, u32 in_len, u64 sequence, const u8* params, u32 params_len) {
  if (params_len != 8) return fail(1);
  u64 key;
  memcpy(&key, params, 8);
  u32 words = in_len / 8;
  for (u32 i = 0; i < words; ++i) {
    u64 w;
    memcpy(&w, in + 8 * i, 8);
    w ^= key;
    memcpy(in + 8 * i, &w, 8);
  }
  for (u32 i = words * 8; i < in_len; ++i) in[i] ^= params[i % 8];
  i32 off = find_ts_sync(in, in_len, 3);
  if (off < 0) return fail(7);
  return pack(in + off, in_len - off);
}
