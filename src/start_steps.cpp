#include "start_steps.h"

#include <utility>

void StartSteps::add(std::string name, std::function<bool()> start, std::function<void()> stop) {
  steps_.push_back(Step{std::move(name), std::move(start), std::move(stop)});
}

bool StartSteps::start_all() {
  failed_.clear();
  while (started_ < steps_.size()) {
    const Step& step = steps_[started_];
    if (step.start && !step.start()) {
      failed_ = step.name;
      // The failing step may have done part of its work: it is undone with the rest.
      stop_through(started_ + 1);
      return false;
    }
    ++started_;
  }
  return true;
}

void StartSteps::stop_all() { stop_through(started_); }

void StartSteps::stop_through(std::size_t count) {
  started_ = 0;
  while (count > 0) {
    --count;
    if (steps_[count].stop) steps_[count].stop();
  }
}
