#pragma once
// Telling cheaply whether the local time zone may have changed, so that texts and ticks in
// local time can be kept between frames. The C library looks at the zone file on every
// mktime/strftime call; this looks at it at most once a second.
#include <cstdint>

// A number that changes when the TZ variable or the identity of /etc/localtime changed since
// the last check. Checks at most once a second; the first call checks at once. On a change it
// has the C library load the new zone (tzset), so that localtime_r uses it. Thread-safe.
uint64_t local_zone_stamp();
