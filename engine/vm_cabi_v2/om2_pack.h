#pragma once
#include "experts/om2_pack.h"
