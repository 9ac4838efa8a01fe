#pragma once
#include "kernels/gemm_route.h"
