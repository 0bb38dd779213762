// What the hook and the shutdown script are told about the cards: which card or cluster
// makes the tree ask for a shutdown, and the names of a card's events.
#pragma once

#include <string>

#include "model/tree.h"
#include "output/notify_event.h"

// The first stand-alone card, or the first cluster, that is Shutting, with the events
// behind it (a cluster names its first Shutting member). Left empty when none is.
// tree_mutex held.
void describe_shutting(const Cluster& root, NotifyEvent& event);

// An event's code name, as the configuration file's elements name it ("AcFail"); empty
// for a code outside 0 to 13.
std::string event_code_name(int code);

// Names of the card's events that have `status`, comma-separated ("AcFail,BatteryLow").
std::string event_names_with(const Remote& remote, int status);

// A card event for the hook: the card, its cluster (empty when stand-alone) and events.
NotifyEvent card_event(const char* event, const Remote& remote, const std::string& events);
