// The bench: fixed-depth searches of 50 built-in positions, each on a freshly
// cleared main search record, and the node total, the search's signature:
// identical on every run of one build. It prints "N nodes M nps" last.
#pragma once

#include "engine.h"

void run_bench(engine& e);
