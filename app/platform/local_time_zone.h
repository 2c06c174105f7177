#pragma once
// The system's local time zone, for the date-times the program shows as
// local wall-clock time but stores with their offset.

#include "app/domain/datetime.h"

namespace kovra::platform {

// A local wall-clock time (no offset) with the offset the local zone had
// then; a time the zone skipped or repeated takes the zone's choice.
DateTime with_local_offset(const DateTime& local_time);

// The instant `moment` (which carries an offset) as local wall-clock time
// without an offset.
DateTime as_local_wall_time(const DateTime& moment);

}  // namespace kovra::platform
