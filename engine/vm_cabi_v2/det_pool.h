#pragma once
#include "pool/det_pool.h"
