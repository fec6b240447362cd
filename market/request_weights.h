#pragma once
// The request weight the exchange charges for each REST request, from its documented table. The
// client budgets its requests with it and the local exchange charges it, so both count alike.
#include <string_view>

// `target` is the path with its query: "/api/v3/depth?symbol=BTCUSDT&limit=1000" weighs 50.
int request_weight(std::string_view target);
