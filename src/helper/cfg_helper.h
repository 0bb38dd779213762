// The configuration file "Noxguard.conf": the settings, the accepted-event flags and the
// device tree, kept as one XML document in the agent's base directory.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class NOXConfig;
class Cluster;

// One thing a load could not take as the file states it: an entry skipped, a value not
// taken, an element not known. The rest of the file is still read.
struct CfgProblem {
  int line = 0;      // in the file, from 1; 0 when not known
  std::string text;  // names the entry: "Remote \"ups-1\" skipped: the name is already used"
};

// What a load found.
struct CfgLoadReport {
  enum class Outcome {
    Loaded,      // settings and tree were filled
    Missing,     // there is no file of that name
    Unreadable,  // something is there, but not a regular file that can be read
    Refused,     // read, but not a configuration document (syntax, size guard, document element)
  };
  Outcome outcome = Outcome::Missing;
  std::string reason;  // why it was not loaded: "mismatched tag", "is a directory"
  int line = 0;        // where, for Refused; 0 when it concerns the whole file
  std::vector<CfgProblem> problems;  // Loaded only
  // Line of the last element of each setting name the file holds ("ShutDelay" -> 12).
  std::map<std::string, int> setting_lines;
  // The accepted-event flags the file names (bit n: event code n) and their values there.
  // A load leaves the process-wide set alone; apply_events puts these into it.
  uint16_t events_named = 0;
  uint16_t events_accepted = 0;

  bool loaded() const { return outcome == Outcome::Loaded; }
  // "NAME:12: mismatched tag", or "NAME: is a directory" without a line.
  std::string failure(const std::string& name) const;
};

class NOXCfgHelper {
 public:
  static constexpr const char* kFileName = "Noxguard.conf";
  static constexpr const char* kRejectedName = "Noxguard.conf.bad";
  static constexpr const char* kBackupName = "Noxguard.conf.bak";
  // A real file holds a few kilobytes; anything far larger is refused unread.
  static constexpr std::size_t kMaxFileBytes = 4u << 20;

  // Fills cfg and the (empty) root from dir + "Noxguard.conf"; dir ends with "/", and
  // applies the file's accepted-event flags to the process-wide set.
  // False, with nothing changed, when a pointer is null or the file is missing, unreadable,
  // too large, malformed or not a NOX document. Single bad values never fail a load: they
  // are skipped and the rest is read.
  static bool load(NOXConfig* cfg, Cluster* root, const wxString& dir);
  // The same, without touching the process-wide accepted-event set (the report holds the
  // flags), and saying why it failed and what it had to leave out. A symbolic link to a
  // regular file is followed.
  static bool load(NOXConfig* cfg, Cluster* root, const wxString& dir, CfgLoadReport& report);
  // The same for any file name (the checker's).
  static bool load_file(NOXConfig* cfg, Cluster* root, const std::string& path, CfgLoadReport& report);
  // Puts the flags a load read into the process-wide accepted-event set; flags the file
  // does not name keep their value.
  static void apply_events(const CfgLoadReport& report);

  // Replaces dir + "Noxguard.conf" as a whole (owner read/write only, since it holds the
  // password), written without indentation; a symbolic link is written through to its
  // target. False when a pointer is null, the result would be larger than kMaxFileBytes
  // (so load would refuse it) or the file cannot be written; the previous file then stays
  // as it was, and error (when given) says why.
  static bool save(const NOXConfig* cfg, const Cluster* root, const wxString& dir,
                   std::string* error = nullptr);

  // The bytes save writes (UTF-8 XML without indentation). False when a pointer is null or
  // the result would be larger than kMaxFileBytes; error (when given) says why.
  static bool document_text(const NOXConfig* cfg, const Cluster* root, std::string& bytes,
                            std::string* error = nullptr);

  // Keeps a file that load refused as dir + "Noxguard.conf.bad" before defaults overwrite
  // it, so a hand-edit gone wrong is not lost. True when a copy was made.
  static bool preserve_rejected(const wxString& dir);
  // Keeps the file as it is as dir + "Noxguard.conf.bak" (owner-only) before a save
  // rewrites it without what its load had to leave out. True when a copy was made.
  static bool keep_backup(const wxString& dir);

  // "0..." and "false..." (any case) are false, "1..." and "true..." are true, anything
  // else is the default.
  static bool parse_bool(const wxString& text, bool def);

 private:
  static bool copy_aside(const wxString& dir, const char* name);
};
