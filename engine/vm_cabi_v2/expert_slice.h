#pragma once
#include "experts/expert_slice.h"
