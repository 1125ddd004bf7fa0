#include "NodrelOD.h"

canopen::CO_Data NodrelOD_Data;
