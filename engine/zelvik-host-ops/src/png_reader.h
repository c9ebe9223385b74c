/* libpng behind a C boundary: its errors longjmp, so no C++ object may live in these frames. */
#ifndef ZELVIK_HOST_OPS_PNG_READER_H
#define ZELVIK_HOST_OPS_PNG_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum zelvik_png_color { ZELVIK_PNG_GREY, ZELVIK_PNG_GREY_ALPHA, ZELVIK_PNG_RGB, ZELVIK_PNG_RGBA };

/* Asked for the decoded buffer's size; returns 0 to go on, anything else to stop. */
typedef int (*zelvik_png_size_check)(void* ctx, uint32_t width, uint32_t height, uint64_t size);
/* Returns a zeroed buffer of `size` bytes, or NULL to stop. */
typedef uint8_t* (*zelvik_png_allocate)(void* ctx, uint64_t size);

struct zelvik_png_frame {
  uint32_t width;
  uint32_t height;
  uint64_t row_bytes;
  enum zelvik_png_color color;
  char error[256]; /* the decoder's description when the call fails */
};

/* Decodes to 8 bits per sample (palettes and low-bit grey expanded, tRNS as alpha, 16-bit
 * samples cut to their high byte). Returns 0 on success, 1 on a decoder failure (error set),
 * 2 when a callback stopped it. */
int zelvik_png_read(const uint8_t* data, size_t size, struct zelvik_png_frame* frame,
                    zelvik_png_size_check check, zelvik_png_allocate allocate, void* ctx);

#ifdef __cplusplus
}
#endif

#endif
