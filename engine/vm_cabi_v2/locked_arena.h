#pragma once
#include "experts/locked_arena.h"
