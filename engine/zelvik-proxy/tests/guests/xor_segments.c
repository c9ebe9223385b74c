/* Builds the shared XOR decoder so that capabilities() returns 4. */
#define CAPS 4
#include "xor_common.h"
