#pragma once
#include "kernels/dequant.h"
