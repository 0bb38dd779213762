// The framework's application object: the command line, the signals and the main loop are
// the framework's; everything else is the Agent's (agent.h), which this shell starts in
// OnInit and stops in OnExit.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

#include <memory>

class Agent;

class NOXServiceApp : public wxAppConsole {
 public:
  NOXServiceApp();
  ~NOXServiceApp() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnCmdLineError(wxCmdLineParser& parser) override;
  bool OnCmdLineHelp(wxCmdLineParser& parser) override;
  bool OnInit() override;
  int OnExit() override;
  // Leaves the main loop for good: from here on no decision, sequence or action starts.
  void ExitMainLoop() override;

  Agent* agent() { return agent_.get(); }

 private:
  std::unique_ptr<Agent> agent_;
};
