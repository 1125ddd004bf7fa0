#include "canopen/canopen.h"

namespace canopen {}
