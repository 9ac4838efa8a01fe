#pragma once
#include "experts/active_set_tracker.h"
