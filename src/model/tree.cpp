/*
 * Keeps the device tree: clusters and remotes held through shared pointers, each node with a back
 * pointer to its parent. Status rolls up the tree. A remote votes from its live events when
 * connected, otherwise from the last word kept when it disconnected while Shutting. A Cluster
 * merges its members' votes into agreement or Warning, and a Non_Cluster takes the most urgent
 * status of its children. Removed nodes wait in a bounded trash, and keep_known_remotes carries
 * existing remote objects into a freshly built tree.
 */
#include "model/tree.h"

#include <algorithm>
#include <functional>

wxMutex tree_mutex(wxMUTEX_DEFAULT);
std::atomic<bool> bNeedDelete{false};

namespace {

// Depth-first pre-order over children; a matching child is returned before its children.
const NodePtr* find_slot(const Cluster& c, const std::string& name, bool recursive) {
  for (const auto& child : c.children) {
    if (child->name == name) return &child;
    if (recursive && !child->isRemote()) {
      if (const NodePtr* hit = find_slot(static_cast<const Cluster&>(*child), name, true)) return hit;
    }
  }
  return nullptr;
}

void erase_child(Cluster& c, const IRemote* node) {
  c.children.erase(std::remove_if(c.children.begin(), c.children.end(),
                                  [node](const NodePtr& p) { return p.get() == node; }),
                   c.children.end());
}

}  // namespace

// Clearing the back pointers lets children and trashed nodes that are still held elsewhere outlive
// this cluster without pointing at it.
Cluster::~Cluster() {
  // Children may still be held elsewhere (a queued datagram); they must not point back here.
  for (auto& c : children) c->parent = nullptr;
  for (auto& c : trash) c->parent = nullptr;
}

// Members with no report are skipped. A report that conflicts with the previous one (Normal
// against Shutting, or any Warning) makes the cluster Warning. For example, Shutting, Unknown,
// Shutting gives Shutting, while Shutting, Normal gives Warning.
int Cluster::getShutStatus() const {
  int r = 0;
  for (const auto& child : children) {
    const int a = child->getShutStatus();
    if (a == Unknown) continue;
    if (r == Unknown) {
      if (a == Warning) return Warning;
      r = a;
      continue;
    }
    if (a == Warning || (a == Normal && r == Shutting) || (a == Shutting && r == Normal)) return Warning;
    r = a;
  }
  return r == Unknown ? Normal : r;
}

// Any Shutting child wins at once. Warning applies only when no child is Shutting, and Unknown
// children leave the result at Normal.
int Non_Cluster::getShutStatus() const {
  int result = Normal;
  for (const auto& child : children) {
    const int s = child->getShutStatus();
    if (s == Shutting) return Shutting;
    if (s == Warning) result = Warning;
  }
  return result;
}

IRemote* Cluster::find(const std::string& name, bool recursive) const {
  const NodePtr* slot = find_slot(*this, name, recursive);
  return slot ? slot->get() : nullptr;
}

NodePtr Cluster::findShared(const std::string& name) const {
  const NodePtr* slot = find_slot(*this, name, true);
  return slot ? *slot : nullptr;
}

Cluster* Cluster::findCluster(const std::string& name) const {
  IRemote* n = find(name, true);
  return (n && !n->isRemote()) ? static_cast<Cluster*>(n) : nullptr;
}

Remote* Cluster::findRemote(const std::string& name) const {
  IRemote* n = find(name, true);
  return (n && n->isRemote()) ? static_cast<Remote*>(n) : nullptr;
}

RemotePtr Cluster::findRemoteShared(const std::string& name) const {
  NodePtr n = findShared(name);
  return (n && n->isRemote()) ? std::static_pointer_cast<Remote>(n) : nullptr;
}

Remote* Cluster::findByAddress(const sockaddr* addr, const IRemote* skip, bool connectedOnly) const {
  if (!addr) return nullptr;
  for (const auto& child : children) {
    if (child.get() == skip) continue;
    if (child->isRemote()) {
      auto* r = static_cast<Remote*>(child.get());
      if (!r->addrInfo) continue;
      if (connectedOnly && r->getConnStatus() != Connected) continue;
      if (sameEndpoint(r->addrInfo->ai_addr, addr)) return r;
    } else if (Remote* hit = static_cast<Cluster*>(child.get())->findByAddress(addr, skip, false)) {
      return hit;
    }
  }
  return nullptr;
}

// Refuses a null node, a node with no parent, and this cluster or any of its ancestors, which
// would make a cycle. The owning pointer is held in keep, so erasing it from the old parent does
// not destroy the node.
bool Cluster::attach(IRemote* node) {
  if (!node) return false;
  if (node->parent == this) return true;
  for (const Cluster* a = this; a; a = a->parent)
    if (a == node) return false;
  Cluster* old = node->parent;
  if (!old) return false;  // only nodes of a tree can move; the root has no owner to take it from
  NodePtr keep;
  for (const auto& c : old->children)
    if (c.get() == node) keep = c;
  if (!keep) return false;
  erase_child(*old, node);
  children.push_back(keep);
  node->parent = this;
  return true;
}

RemotePtr Cluster::addRemote(const std::string& n, const std::string& serv, const std::string& model,
                             const std::string& powerby) {
  // The name must not match this cluster's own name or any name below it; a duplicate gives null.
  if (n == name || find(n, true)) return nullptr;
  auto r = std::make_shared<Remote>(n, serv, model, powerby, this);
  children.push_back(r);
  return r;
}

ClusterPtr Cluster::addCluster(const std::string& n) {
  if (n == name || find(n, true)) return nullptr;
  auto c = std::make_shared<Cluster>(n, this);
  children.push_back(c);
  return c;
}

bool Cluster::removeNode(const std::string& n) {
  NodePtr node = findShared(n);
  if (!node || !node->parent) return false;
  Cluster* parent = node->parent;
  erase_child(*parent, node.get());
  moveToTrash(node);
  return true;
}

void Cluster::moveToTrash(NodePtr node) {
  if (!node) return;
  // The trash holds at most kTrashSize nodes. The oldest goes first, with its parent pointer
  // cleared because it may still be held elsewhere.
  if (trash.size() >= kTrashSize) {
    trash.front()->parent = nullptr;
    trash.erase(trash.begin());
  }
  // A trashed node keeps its parent pointer only while that parent is alive; the trash owner
  // outlives it, so point it there.
  node->parent = this;
  trash.push_back(std::move(node));
}

Remote::Remote(const std::string& n, const std::string& s, const std::string& m, const std::string& p,
               Cluster* par)
    : IRemote(n, par), serv(s.empty() ? kDefaultServ : s), model(m), powerby(p) {
  events.powerby = p;
}

// A disconnected card asks for a shutdown only if its last word is still Shutting; otherwise it
// has no vote.
int Remote::getShutStatus() const {
  if (connStatus == Connected) return events.getShutStatus();
  // Read with today's accepted events: an event no longer accepted no longer asks.
  if (lastWord_ && lastWord_->getShutStatus() == Shutting) return Shutting;
  return Unknown;
}

int Remote::reportedStatus() const { return connStatus == Connected ? events.getShutStatus() : Unknown; }

const EvtList* Remote::votingEvents() const {
  if (connStatus == Connected) return &events;
  return lastWord_.get();
}

// Copies the other card's vote only while this card is disconnected and the other still asks; the
// copy takes this card's own powerby.
void Remote::inheritLastWord(const Remote& other) {
  if (connStatus == Connected || other.getShutStatus() != Shutting) return;
  if (const EvtList* word = other.votingEvents()) {
    lastWord_ = std::make_unique<EvtList>(*word);
    lastWord_->powerby = powerby;
  }
}

bool Remote::setModel(const std::string& m) {
  model = m;
  return true;
}

bool Remote::setPowerBy(const std::string& p) {
  powerby = p;
  events.powerby = p;
  if (lastWord_) lastWord_->powerby = p;
  return true;
}

// The last word is saved before the status changes, and only on a drop from Connected while the
// live events were Shutting. Reconnecting discards it. Any non-Connected status resets the live
// events.
void Remote::setConnStatus(int status) {
  if (status == Connected)
    lastWord_.reset();
  else if (connStatus == Connected && events.getShutStatus() == Shutting)
    lastWord_ = std::make_unique<EvtList>(events);
  prevConnStatus = connStatus;
  connStatus = status;
  if (status != Connected) events.resetEvents();
}

std::string Remote::eventStatusText() const {
  std::string s(kEventCount, '0');
  for (int i = 0; i < kEventCount; ++i) s[i] = static_cast<char>('0' + getEventStatus(i));
  return s;
}

void Remote::setEventStates(const std::string& text) {
  // Only a connected card given exactly kEventCount characters is updated; any character other
  // than '1' to '3' becomes Normal.
  if (connStatus != Connected || text.size() != static_cast<std::size_t>(kEventCount)) return;
  for (int i = 0; i < kEventCount; ++i) {
    const char c = text[i];
    events.entries[i].status = (c == '1' || c == '2' || c == '3') ? c - '0' : Normal;
  }
}

namespace {

void collect_remotes(const Cluster& c, std::vector<RemotePtr>& out) {
  for (const auto& child : c.children) {
    if (child->isRemote())
      out.push_back(std::static_pointer_cast<Remote>(child));
    else
      collect_remotes(static_cast<const Cluster&>(*child), out);
  }
}

// The cluster a remote belongs to, by name; empty for one directly below the root.
std::string cluster_of(const Remote& r) { return r.parent && r.parent->parent ? r.parent->name : std::string(); }

}  // namespace

// For each fresh remote whose name exists in from with the same serv and cluster, the old object
// takes its slot and the new model and powerby, so connection and events persist. A mismatch
// passes on only a pending last word. Returns how many were kept.
std::size_t keep_known_remotes(Cluster& from, Cluster& into) {
  std::vector<RemotePtr> fresh;
  collect_remotes(into, fresh);
  std::size_t kept = 0;
  for (const RemotePtr& card : fresh) {
    const RemotePtr old = from.findRemoteShared(card->name);
    if (!old) continue;
    if (old->getServ() != card->getServ() || cluster_of(*old) != cluster_of(*card)) {
      card->inheritLastWord(*old);
      continue;
    }
    Cluster* parent = card->parent;
    for (auto& slot : parent->children)
      if (slot.get() == card.get()) slot = old;
    // The old object leaves from only after it is placed, and the fresh card's parent is cleared.
    erase_child(*old->parent, old.get());
    old->parent = parent;
    old->setModel(card->getModel());
    old->setPowerBy(card->getPowerBy());
    card->parent = nullptr;
    ++kept;
  }
  return kept;
}

// Rejects C0 control bytes and DEL. Bytes 0x80 and above pass, so UTF-8 text is kept.
bool is_storable_text(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool is_storable_name(const std::string& name) { return !name.empty() && is_storable_text(name); }

bool is_power_by(const std::string& powerby) {
  return powerby == "Master" || powerby == "LS1" || powerby == "LS2";
}

bool name_in_tree(const Cluster& root, const std::string& name) {
  return name == root.name || root.find(name, true) != nullptr;
}
