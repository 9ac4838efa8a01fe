#pragma once
#include "model/umbrella_swarm.h"
