#pragma once
// Strategy windows for the seeds of the strategy files' fuzz targets: every block kind, nested
// branches, variables, order levels and hostile names.
#include <vector>

#include "strategies/algo_window.h"

std::vector<AlgoWindow> sample_windows();
