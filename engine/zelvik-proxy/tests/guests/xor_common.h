/* XOR decoders: byte i is XORed with params[i % len] and, for segments, with the low byte of
   the sequence number. The parameter text is the key; an empty one (never sent by the proxy,
   which sends "{}") leaves the bytes as they are. CAPS selects the declared capabilities; the
   three entry points exist in every variant. */
#include "guest.h"

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return CAPS; }

static u64 xor_with(u8* in, u32 in_len, const u8* key, u32 key_len, u8 extra) {
  for (u32 i = 0; i < in_len; ++i) in[i] ^= (key_len ? key[i % key_len] : 0) ^ extra;
  return pack(in, in_len);
}

EXPORT(decode_playlist)
u64 decode_playlist(u8* in, u32 in_len, const u8* params, u32 params_len) {
  return xor_with(in, in_len, params, params_len, 0);
}

EXPORT(decode_key) u64 decode_key(u8* in, u32 in_len, const u8* params, u32 params_len) {
  return xor_with(in, in_len, params, params_len, 0);
}

EXPORT(decode_segment)
u64 decode_segment(u8* in, u32 in_len, u64 sequence, const u8* params, u32 params_len) {
  if (in_len >= 4 && in[0] == 'F' && in[1] == 'A' && in[2] == 'I' && in[3] == 'L') return fail(9);
  return xor_with(in, in_len, params, params_len, (u8)sequence);
}
