// Random generators and draws: `SeedableGenerator`, `thread_generator()`, bounded and
// floating draws, shuffle.
#pragma once

#include "morva/core/random/chacha.hpp"
#include "morva/core/random/draws.hpp"
#include "morva/core/random/generators.hpp"
