// The stop and reload signals only raise flags, one per signal received, for the main thread.
#include "signals.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace {

TEST(StopSignals, InterruptQuitAndTerminateAskForTheOrderlyStopHangupForAReload) {
  ASSERT_TRUE(install_signal_handlers());
  take_terminate_request();
  take_reload_request();
  struct Case {
    int sig;
    bool stops;
  } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGQUIT, true}, {SIGHUP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    ASSERT_EQ(0, raise(c.sig));  // the process lives on: the handler only raises a flag
    EXPECT_EQ(c.stops, take_terminate_request());
    EXPECT_EQ(!c.stops, take_reload_request());
    EXPECT_FALSE(take_terminate_request());  // once per signal
    EXPECT_FALSE(take_reload_request());
  }
}

}  // namespace
