// The agent's start-up as one ordered list of steps, and its stop as the same list walked
// backwards. A failed start and the orderly exit undo things by the same code, so a step
// added at start cannot be forgotten at stop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class StartSteps {
 public:
  struct Step {
    std::string name;
    std::function<bool()> start;  // false: the start fails here
    std::function<void()> stop;   // may be empty; must cope with its own start half done
  };

  void add(std::string name, std::function<bool()> start, std::function<void()> stop = {});

  // Starts the steps in order. When one fails, it and every step before it are stopped,
  // last first, and false is returned.
  bool start_all();
  // Stops every step started so far, last first. A second call finds nothing to stop.
  void stop_all();

  // How many steps are started; the name of the one that failed (empty if none did).
  std::size_t started() const { return started_; }
  const std::string& failed_step() const { return failed_; }

 private:
  void stop_through(std::size_t count);

  std::vector<Step> steps_;
  std::size_t started_ = 0;
  std::string failed_;
};
