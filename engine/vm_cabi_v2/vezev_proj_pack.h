#pragma once
#include "model/vezev_proj_pack.h"
