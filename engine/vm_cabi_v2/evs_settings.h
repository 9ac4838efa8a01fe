#pragma once
#include "experts/evs_settings.h"
