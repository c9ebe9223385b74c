/*
 * Drives libpng over a PNG held in memory and writes 8-bit rows into a buffer the caller supplies.
 * Input comes through on_read, and libpng errors go through on_error, which stores the text in the
 * frame and jumps back to the setjmp in zelvik_png_read. The output layout is settled before the
 * size check, which in turn runs before allocation.
 */
#include "png_reader.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

struct source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  struct zelvik_png_frame* frame;
};

/* Must not return, as libpng requires of an error handler. A 300-byte message is cut to 255 bytes
   plus the terminator. */
static void on_error(png_structp png, png_const_charp message) {
  struct source* src = (struct source*)png_get_error_ptr(png);
  const char* text = message ? message : "decoder error";
  size_t n = strlen(text);
  if (n >= sizeof src->frame->error) n = sizeof src->frame->error - 1;
  memcpy(src->frame->error, text, n);
  src->frame->error[n] = '\0';
  png_longjmp(png, 1);
}

/* Warnings are dropped: the operation never logs. */
static void on_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void on_read(png_structp png, png_bytep out, size_t length) {
  struct source* src = (struct source*)png_get_io_ptr(png);
  /* pos stays at or below size, so the subtraction cannot wrap, whereas pos + length could. */
  if (length > src->size - src->pos) png_error(png, "unexpected end of data");
  memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

int zelvik_png_read(const uint8_t* data, size_t size, struct zelvik_png_frame* frame,
                    zelvik_png_size_check check, zelvik_png_allocate allocate, void* ctx) {
  /* Everything the jump may cross is volatile or set before setjmp. */
  struct source src = {data, size, 0, frame};
  png_structp png = NULL;
  png_infop info = NULL;
  png_bytep* volatile rows = NULL;
  /* Stays 1 for libpng errors; set to 2 just before the jumps that a callback causes. */
  volatile int result = 1;

  frame->error[0] = '\0';
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
  if (!png) {
    strcpy(frame->error, "cannot create decoder");
    return 1;
  }
  info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, NULL, NULL);
    strcpy(frame->error, "cannot create decoder");
    return 1;
  }
  /* Failures below land here. rows may still be NULL, which free accepts; the pixel buffer belongs
     to the caller's context and is left alone. */
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    return result;
  }
  png_set_read_fn(png, &src, on_read);
  png_read_info(png, info);

  png_set_expand(png);
  png_set_strip_16(png);
  (void)png_set_interlace_handling(png);
  /* Must follow the transform requests and precede the getters, so that these describe the output:
     a 16-bit RGB row 10 pixels wide counts 30 bytes, not 60. */
  png_read_update_info(png, info);

  frame->width = png_get_image_width(png, info);
  frame->height = png_get_image_height(png, info);
  frame->row_bytes = png_get_rowbytes(png, info);
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: frame->color = ZELVIK_PNG_GREY; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: frame->color = ZELVIK_PNG_GREY_ALPHA; break;
    case PNG_COLOR_TYPE_RGB: frame->color = ZELVIK_PNG_RGB; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: frame->color = ZELVIK_PNG_RGBA; break;
    default: png_error(png, "unexpected colour type after expansion");
  }
  if (png_get_bit_depth(png, info) != 8) png_error(png, "unexpected bit depth after expansion");

  {
    const uint64_t total = frame->row_bytes * (uint64_t)frame->height;
    uint8_t* pixels;
    uint32_t y;
    if (check(ctx, frame->width, frame->height, total) != 0) {
      result = 2;
      png_longjmp(png, 1);
    }
    pixels = allocate(ctx, total);
    if (!pixels) {
      result = 2;
      png_longjmp(png, 1);
    }
    /* At least one entry, because malloc(0) may return NULL and would pass for lack of memory. */
    rows = (png_bytep*)malloc(sizeof(png_bytep) * (frame->height ? frame->height : 1));
    if (!rows) png_error(png, "out of memory");
    for (y = 0; y < frame->height; ++y) rows[y] = pixels + (uint64_t)y * frame->row_bytes;
    png_read_image(png, rows);
  }
  free(rows);
  png_destroy_read_struct(&png, &info, NULL);
  return 0;
}
