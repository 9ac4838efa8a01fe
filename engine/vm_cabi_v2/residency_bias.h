#pragma once
#include "experts/residency_bias.h"
