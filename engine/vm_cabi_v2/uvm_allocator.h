#pragma once
#include "experts/uvm_allocator.h"
