#pragma once
#include "kernels/ggml_blocks.h"
