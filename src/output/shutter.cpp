/*
 * Both actions report true only when the platform command reports success.
 */
#include "output/shutter.h"

#include <wx/utils.h>

#include <cstdlib>

bool NOXShutter::shutdown() { return wxShutdown(wxSHUTDOWN_POWEROFF | wxSHUTDOWN_FORCE); }

bool NOXShutterUnix::sleep() { return std::system("pm-hibernate") == 0; }
