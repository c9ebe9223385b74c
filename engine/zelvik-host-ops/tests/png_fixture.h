/* Writes PNG fixtures with libpng, in C so that its longjmp crosses no C++ frame. */
#ifndef ZELVIK_HOST_OPS_PNG_FIXTURE_H
#define ZELVIK_HOST_OPS_PNG_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct png_fixture {
  uint32_t width, height;
  int color_type;  /* PNG_COLOR_TYPE_* */
  int bit_depth;
  int interlaced;
  const uint8_t* rows;  /* packed rows as libpng expects them, height * row_bytes */
  size_t row_bytes;
  const uint8_t* palette;  /* RGB triples */
  int palette_entries;
  const uint8_t* trns_alpha;  /* palette alpha values */
  int trns_entries;
  int trns_grey;  /* >= 0: tRNS grey sample value */
};

/* Calls sink(ctx, bytes, n) for each piece written. Returns 0 on success. */
int png_fixture_write(const struct png_fixture* f, void (*sink)(void*, const uint8_t*, size_t), void* ctx);

#ifdef __cplusplus
}
#endif

#endif
