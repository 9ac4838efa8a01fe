#pragma once
#include "kernels/fused_q_kernels.h"
