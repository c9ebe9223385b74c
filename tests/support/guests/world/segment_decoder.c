/* The world's segment decoder: the media origin's scrambled segments arrive with every byte
   XOR 0x5A; the parameters are not used. */
#include "guest.h"

EXPORT(abi_version) i32 abi_version(void) { return 1; }
EXPORT(capabilities) i32 capabilities(void) { return 4; }

EXPORT(decode_segment)
u64 decode_segment(u8* in, u32 in_len, u64 sequence, const u8* params, u32 params_len) {
  for (u32 i = 0; i < in_len; ++i) in[i] ^= 0x5A;
  return pack(in, in_len);
}
