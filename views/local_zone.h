#pragma once
// Telling cheaply whether the local time zone may have changed, so that texts and ticks in
// local time can be kept between frames, and local dates turned into Unix time without the
// C library looking at the zone file on every call, as mktime does; this looks at it at most
// once a second.
#include <cstdint>

// A number that changes when the TZ variable or the identity of /etc/localtime changed since
// the last check. Checks at most once a second; the first call checks at once. On a change it
// has the C library load the new zone (tzset), so that localtime_r uses it. Thread-safe.
uint64_t local_zone_stamp();

// Unix seconds of a local date and time (month 0..11; fields past their range carry over, as
// with mktime), in the zone the C library last loaded. mktime reads the zone again on every call
// (with TZ unset, a stat of /etc/localtime each time); this converts through localtime_r, which
// uses the zone as loaded, so it changes only when local_zone_stamp sees a new one. A time that a
// clock change skips counts as after the change; a time that happens twice is the first one.
double local_to_unix(int year, int month, int day, int hour, int min, int sec);
