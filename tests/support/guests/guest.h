/* Shared by the C test guests: types, imports and exports, a bump allocator and the packed
   result. Each guest declares its own abi_version and host imports. */
#pragma once

typedef unsigned char u8;
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;

#define EXPORT(name) __attribute__((export_name(#name)))
#define HOST(name) __attribute__((import_module("zelvik_host"), import_name(#name)))

/* -mbulk-memory turns these into memory.copy and memory.fill. */
void* memcpy(void* d, const void* s, unsigned long n) { return __builtin_memcpy(d, s, n); }
void* memset(void* d, int c, unsigned long n) { return __builtin_memset(d, c, n); }

extern u8 __heap_base;
static u32 heap_top;

/* Nothing to hand out for 0 bytes: the host accepts a null pointer then. */
EXPORT(alloc) u8* alloc(u32 size) {
  if (size == 0) return 0;
  if (!heap_top) heap_top = (u32)&__heap_base;
  u32 ptr = (heap_top + 15) & ~15u;
  u32 end = ptr + size;
  u32 have = __builtin_wasm_memory_size(0) * 65536u;
  if (end > have && __builtin_wasm_memory_grow(0, (end - have + 65535) / 65536) < 0) return 0;
  heap_top = end;
  return (u8*)ptr;
}

EXPORT(dealloc) void dealloc(u8* ptr, u32 size) {}

static inline u64 pack(const u8* ptr, u32 len) { return ((u64)(u32)ptr << 32) | len; }
static inline u64 fail(i32 code) { return (0xFFFFFFFFull << 32) | (u32)code; }

static inline int eq(const u8* a, u32 n, const char* z) {
  u32 i = 0;
  for (; i < n; ++i)
    if (!z[i] || z[i] != (char)a[i]) return 0;
  return z[i] == 0;
}

static inline u32 zlen(const char* z) {
  u32 n = 0;
  while (z[n]) ++n;
  return n;
}
