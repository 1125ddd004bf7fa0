#include "conv_bus_fixture.h"
