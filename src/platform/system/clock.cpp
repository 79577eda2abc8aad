/*
 * Reads the system wall clock, either as epoch seconds or as local calendar text, keeping no state
 * of its own.
 */
#include "clock.h"

#include <time.h>

#include <cstdio>

namespace r1k {

int64_t UnixSeconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);  // tv_nsec is never negative
  return static_cast<int64_t>(ts.tv_sec);
}

std::string LocalTimeStamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace r1k
