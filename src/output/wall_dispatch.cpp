/*
 * Routes messages to the worker: event texts pass the rate limit first, announcements go straight
 * in, and tick() reports what was held back.
 */
#include "output/wall_dispatch.h"

#include <wx/log.h>

#include <utility>

WallDispatch::WallDispatch(WallWorker::Runner runner) : worker_(std::move(runner)) {}

void WallDispatch::post_event(std::string text, std::time_t now) {
  if (!rate_.admit(now)) return;  // counted by the rate
  // Only event messages can be refused; each is counted into the next summary.
  if (!worker_.post(std::move(text), false)) ++refused_;
}

void WallDispatch::post_announcement(std::string text) { worker_.post(std::move(text), true); }

void WallDispatch::tick(std::time_t now) {
  // Example: 3 held back by the rate plus 2 refused by the queue give one summary of 5.
  const unsigned held = rate_.take_held_back(now) + refused_;
  if (held == 0) return;
  refused_ = 0;
  wxLogMessage("Held back %u messages to logged-in users in the last minute", held);
  worker_.post(compose_held_back(held), true);
}

std::string compose_held_back(unsigned count) {
  return "Noxguard Message:\n" + std::to_string(count) +
         " more messages were held back in the last minute; see the event log\n";
}
