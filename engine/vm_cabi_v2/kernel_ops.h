#pragma once
#include "kernels/kernel_ops.h"
