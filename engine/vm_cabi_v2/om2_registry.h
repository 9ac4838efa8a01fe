#pragma once
#include "experts/om2_registry.h"
