/* A provider module for the secondary sandbox: no imports at all. */
#include "guest.h"

static volatile u32 sink;

EXPORT(reverse) i32 reverse(const u8* in, u32 n, u8* out, u32 cap) {
  if (n <= cap)
    for (u32 i = 0; i < n; ++i) out[i] = in[n - 1 - i];
  return n;
}
EXPORT(fail5) i32 fail5(const u8* in, u32 n, u8* out, u32 cap) { return -5; }
EXPORT(overflow) i32 overflow(const u8* in, u32 n, u8* out, u32 cap) { return cap + 1; }
EXPORT(empty) i32 empty(const u8* in, u32 n, u8* out, u32 cap) { return 0; }
EXPORT(spin) i32 spin(const u8* in, u32 n, u8* out, u32 cap) {
  for (;;) sink = sink + 1;
}
