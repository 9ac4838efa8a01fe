#pragma once
#include "model/tile_rings.h"
