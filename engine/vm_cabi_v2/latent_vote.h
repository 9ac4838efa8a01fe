#pragma once
#include "model/latent_vote.h"
