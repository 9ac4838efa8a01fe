#pragma once
#include "experts/uvm_pipeline.h"
