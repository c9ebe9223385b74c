// Every host operation except json_path (json_path.hpp), which brings in the JSON library.
#pragma once

#include "zelvik/host_ops/crypto.hpp"
#include "zelvik/host_ops/decode.hpp"
#include "zelvik/host_ops/error.hpp"
#include "zelvik/host_ops/extraction.hpp"
