/*
 * Builds the NOX_* environment entries for one hook event.
 */
#include "output/notify_event.h"

std::vector<std::string> notify_environment(const NotifyEvent& e) {
  // A negative seconds_left gives an empty NOX_SECONDS_LEFT rather than a number.
  std::vector<std::string> env = {
      "NOX_EVENT=" + e.event,
      "NOX_REMOTE=" + e.remote,
      "NOX_CLUSTER=" + e.cluster,
      "NOX_EVENTS=" + e.events,
      "NOX_SECONDS_LEFT=" + (e.seconds_left < 0 ? std::string() : std::to_string(e.seconds_left)),
  };
  if (e.test) env.push_back("NOX_TEST=1");
  return env;
}
