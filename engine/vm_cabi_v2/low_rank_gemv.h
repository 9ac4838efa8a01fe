#pragma once
#include "experts/low_rank_gemv.h"
