/* The world's wasm resolver: fetches the request given as its source config (the stream's
   playlist) and names the fetch's final URL as the stream, with the params it received and the
   config's "decoderId" as its decoder when the config has one. */
#define RESOLVER_HEADERS "{}"
#include "fetch_resolver.h"
