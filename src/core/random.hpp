// Random generators and draws: `SeedableGenerator`, `thread_generator()`, bounded and
// floating draws, shuffle.
#pragma once

#include "core/random/chacha.hpp"
#include "core/random/draws.hpp"
#include "core/random/generators.hpp"
