#pragma once
#include "kernels/amx_tile_scratch.h"
