#pragma once
#include "kernels/q8_0_rows_avx512.h"
