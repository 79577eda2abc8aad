// The wall clock.
#pragma once

#include <cstdint>
#include <string>

namespace r1k {

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded down.
int64_t UnixSeconds();

// The current local time as "YYYY/MM/DD HH:MM:SS".
std::string LocalTimeStamp();

}  // namespace r1k
