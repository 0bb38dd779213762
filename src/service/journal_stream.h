// Whether a descriptor is the service manager's journal stream: systemd connects a unit's
// standard output and error to the journal and names that stream in JOURNAL_STREAM
// ("DEVICE:INODE"), so a program can tell it from a terminal, a pipe or a file.
#pragma once

namespace service {

bool is_journal_stream(int fd);

}  // namespace service
