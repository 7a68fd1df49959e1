/*
 * Defines the scratch buffer pointer, null until start-up code sets it.
 */
#include "core/shared_buffer.h"

unsigned char *shared_buffer = nullptr;
