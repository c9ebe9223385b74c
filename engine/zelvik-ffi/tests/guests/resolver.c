/* A resolver: fetches the request given as its source config and names the fetch's final URL as
   the stream, with a Referer header, the params it received, and the config's "decoderId" as
   its decoder when the config has one. */
#define RESOLVER_HEADERS "{\"Referer\":\"https://origin.test/\"}"
#include "fetch_resolver.h"
