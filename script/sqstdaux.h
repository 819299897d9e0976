// Forwarding header: every sqstd_ call is declared in sqstd.h.
#include "sqstd.h"
