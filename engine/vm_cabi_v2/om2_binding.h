#pragma once
#include "experts/om2_binding.h"
