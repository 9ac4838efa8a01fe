#pragma once
#include "vm_engine_v2_core.h"
