// The commands a user interface sends in "request:" messages: reading remotes, settings
// and reports, changing settings and remotes, editing the device tree, and the few
// commands without a verb. Every answer is a text: a value, "1" or "0", or empty.
//
// Runs on the control channel's thread. Whatever reads or changes the tree or the
// settings holds tree_mutex; work that belongs to the main thread goes there as a job.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class Cluster;
class ControlHost;

class ControlCommands {
 public:
  // Items of "get" added to the original set: the status document and the configuration
  // file's text as a save would write it now.
  static constexpr const char* kStatusDocumentItem = "nox_status_document";
  static constexpr const char* kSavedConfigItem = "nox_saved_config";

  explicit ControlCommands(ControlHost& host) : host_(host) {}

  // The answer to a request body.
  std::string OnRequest(const std::string& body);
  // "get..." items: the value, or empty.
  std::string OnGet(const std::string& item);
  // "set..." and "fn..." items with their data.
  bool OnPoke(const std::string& item, const std::string& data);
  // Commands without a verb.
  bool OnExec(const std::string& command);
  // The socket of the peer whose request is handled, for the log lines that name its user.
  void set_peer_fd(int fd) { peer_fd_ = fd; }

  // The peer whose request is handled next: its uid is logged with what it asks for.
  void set_peer_uid(unsigned long uid) { peer_uid_ = uid; }
  // How long a command that the main thread answers waits for it.
  void set_main_thread_wait(std::chrono::milliseconds wait) { main_wait_ = wait; }
  static constexpr std::chrono::milliseconds kMainThreadWait{5000};

 private:
  std::string StatusDocument();
  std::string RemoteQuery(const std::string& argument, const std::string& property);
  bool SetRemote(const std::string& name, const std::string& property, const std::string& data);
  bool SetConfig(const std::string& property, const std::string& data);
  bool EditTree(const std::string& cluster, const std::string& operation, const std::string& data);
  bool Remove(Cluster& target, const std::string& name);
  bool Move(Cluster& root, Cluster& target, const std::string& name);
  bool AddRemote(Cluster& root, Cluster& target, const std::string& data);
  bool AddCluster(Cluster& root, Cluster& target, const std::string& name);
  bool Rename(Cluster& root, Cluster& target, const std::string& name);
  bool FileHasRoomFor(std::size_t entry_bytes);
  // "test_shutdown", "test_shutdown(SECONDS" and "cancel_sequence", answered by the main
  // thread; false when the body is none of them.
  bool SequenceRequest(const std::string& body, std::string& answer);
  // Runs `work` as a job and waits for its answer; "0" when the main thread does not take
  // it in time (the job then does nothing when it runs).
  std::string AnswerFromMainThread(std::function<std::string()> work);

  ControlHost& host_;
  unsigned long peer_uid_ = 0;
  std::chrono::milliseconds main_wait_ = kMainThreadWait;
  int peer_fd_ = -1;
};
