#pragma once
#include "experts/first_touch_sketch.h"
