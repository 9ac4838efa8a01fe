#pragma once
#include "experts/expert_deferral_engine.h"
