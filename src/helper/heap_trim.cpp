/*
 * Trims the heap at once, or from after_work once the interval since the last trim has passed.
 */
#include "heap_trim.h"

#include <malloc.h>

#include <utility>

#include "clock.h"

HeapTrim::HeapTrim(std::time_t interval_seconds, Trim trim)
    : interval_(interval_seconds), trim_(trim ? std::move(trim) : Trim([] { malloc_trim(0); })) {}

void HeapTrim::trim_now() {
  trim_();
  last_ = clock_now();
  trimmed_ = true;
}

void HeapTrim::after_work() {
  const std::time_t now = clock_now();
  // With a 10 s interval and a trim at 100, calls at 100 to 109 return here and a call at 110
  // trims.
  if (trimmed_ && now >= last_ && now - last_ < interval_) return;
  trim_now();
}
