#pragma once
#include "experts/nvme_pager.h"
