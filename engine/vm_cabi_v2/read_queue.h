#pragma once
#include "experts/read_queue.h"
