// Placeholder until the exported interface lands.
#include "ppto/ppto.h"
