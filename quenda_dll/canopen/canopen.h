#pragma once
// Everything of the CANopen stack layer.
#include "canopen/co_can.h"
#include "canopen/co_data.h"
#include "canopen/co_nmt.h"
#include "canopen/co_od.h"
#include "canopen/co_timer.h"
#include "canopen/co_types.h"
