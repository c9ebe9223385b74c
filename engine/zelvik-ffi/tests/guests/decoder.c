/* A playlist decoder: the upstream playlist arrives with every byte XOR 0x5A. */
#include "guest.h"

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return 1; }

EXPORT(decode_playlist)
u64 decode_playlist(u8* in, u32 in_len, const u8* params, u32 params_len) {
  for (u32 i = 0; i < in_len; ++i) in[i] ^= 0x5A;
  return pack(in, in_len);
}
