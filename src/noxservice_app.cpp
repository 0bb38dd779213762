#include "noxservice_app.h"

#include "agent.h"
#include "logger/log_ops.h"
#include "signals.h"

NOXServiceApp::NOXServiceApp() = default;
NOXServiceApp::~NOXServiceApp() = default;

void NOXServiceApp::OnInitCmdLine(wxCmdLineParser& parser) {
  // Only the debug switch: the framework's own options (help, verbose) are not offered.
  parser.AddSwitch("d", "debug", "run this software at debug mode to see the trace in log file");
  parser.AddSwitch("f", "foreground", "stay in the foreground and log to standard error as well");  // read by main
}

bool NOXServiceApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  if (parser.Found("d")) debug_mode = true;
  return true;
}

bool NOXServiceApp::OnCmdLineError(wxCmdLineParser&) { return false; }
bool NOXServiceApp::OnCmdLineHelp(wxCmdLineParser&) { return false; }

bool NOXServiceApp::OnInit() {
  if (!wxAppConsole::OnInit()) return false;
  agent_ = std::make_unique<Agent>([this] { ExitMainLoop(); });
  // First, while nothing needs undoing: without them SIGTERM and SIGHUP would go unheard.
  if (!route_signals_to_main_loop(*this, [] {
        auto* app = static_cast<NOXServiceApp*>(GetInstance());
        if (app && app->agent()) app->agent()->handle_signals();
      }))
    return false;
  return agent_->start();
}

int NOXServiceApp::OnExit() {
  if (agent_) agent_->stop();
  return 0;
}

void NOXServiceApp::ExitMainLoop() {
  if (agent_) agent_->leaving();
  wxAppConsole::ExitMainLoop();
}
