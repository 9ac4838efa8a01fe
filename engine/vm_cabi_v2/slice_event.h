#pragma once
#include "experts/slice_event.h"
