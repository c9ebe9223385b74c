/* Builds the shared XOR decoder with all three capability bits declared. */
#define CAPS 7
#include "xor_common.h"
