/*
 * Encodes one described image as PNG and hands the bytes to the caller's sink piece by piece. The
 * sink and its context travel through libpng as its io pointer, which write_fn unpacks. Errors
 * raised after setjmp jump back to it, where the structures are freed and 1 is returned.
 */
#include "png_fixture.h"

#include <png.h>
#include <setjmp.h>

struct out {
  void (*sink)(void*, const uint8_t*, size_t);
  void* ctx;
};

static void write_fn(png_structp png, png_bytep data, size_t n) {
  struct out* o = (struct out*)png_get_io_ptr(png);
  o->sink(o->ctx, data, n);
}

/* Given no flush function, libpng would use its default, which treats the io pointer as a FILE. */
static void flush_fn(png_structp png) { (void)png; }

int png_fixture_write(const struct png_fixture* f, void (*sink)(void*, const uint8_t*, size_t), void* ctx) {
  struct out o = {sink, ctx};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  uint32_t y;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 1;
  }
  png_set_write_fn(png, &o, write_fn, flush_fn);
  png_set_IHDR(png, info, f->width, f->height, f->bit_depth, f->color_type,
               f->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (f->palette) {
    png_color colors[256];
    int i;
    for (i = 0; i < f->palette_entries; ++i) {
      colors[i].red = f->palette[3 * i];
      colors[i].green = f->palette[3 * i + 1];
      colors[i].blue = f->palette[3 * i + 2];
    }
    png_set_PLTE(png, info, colors, f->palette_entries);
  }
  if (f->trns_alpha) png_set_tRNS(png, info, f->trns_alpha, f->trns_entries, NULL);
  /* Zero is a valid grey sample, so a negative value stands for "no tRNS". */
  if (f->trns_grey >= 0) {
    png_color_16 c = {0, 0, 0, 0, (png_uint_16)f->trns_grey};
    png_set_tRNS(png, info, NULL, 0, &c);
  }
  png_write_info(png, info);
  {
    png_bytep rows[64];
    /* png_error does not return, so rows is never filled past its 64 entries. */
    if (f->height > 64) png_error(png, "fixture too tall");
    for (y = 0; y < f->height; ++y) rows[y] = (png_bytep)(f->rows + y * f->row_bytes);
    png_write_image(png, rows);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 0;
}
