/* Declares capability 2 alone: keys are decoded, segments stay raw. */
#define CAPS 2
#include "xor_common.h"
