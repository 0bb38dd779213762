// The platform commands of the protective action: power the host off, or hibernate it.
// A shutter is made for each action and let go as soon as its command has returned.
#pragma once


class NOXShutter {
 public:
  virtual ~NOXShutter() = default;
  // Runs the framework's power-off ("init 0" here); true when the command exited 0.
  virtual bool shutdown();
};

class NOXShutterUnix : public NOXShutter {
 public:
  // Runs "pm-hibernate" and returns once it has ended, that is after the host woke up;
  // true when it exited 0.
  virtual bool sleep();
};
