// Where the memory of a watched card goes: heap bytes in use per card for each structure
// the agent keeps per card, counted by the C library's allocator (mallinfo2). Touches no
// network: the cards are named by numeric addresses.
#include <malloc.h>
#include <wx/init.h>

#include <cstdio>
#include <string>

#include "model/tree.h"
#include "sender/sender.h"
#include "server/address_book.h"
#include "sender/watch_table.h"

namespace {

constexpr int kCards = 1000;

std::size_t in_use() { return mallinfo2().uordblks; }

std::string card_name(int i) {
  const int a = i + 1;
  return "127.0." + std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

void report(const char* what, std::size_t before) {
  const double per = (static_cast<double>(in_use()) - static_cast<double>(before)) / kCards;
  std::printf("  %-52s %7.0f bytes per card\n", what, per);
}

}  // namespace

int main() {
  wxInitializer wx;
  std::printf("heap in use per card, %d cards\n", kCards);
  const std::size_t start = in_use();
  Non_Cluster root("", nullptr);

  std::size_t before = in_use();
  for (int i = 0; i < kCards; ++i) root.addRemote(card_name(i), "", "", "Master");
  report("the remote in the tree (object, events, child slot)", before);

  before = in_use();
  Resolver resolver;
  for (auto& child : root.children) {
    auto& r = static_cast<Remote&>(*child);
    r.setAddrInfo(resolver.resolve(r.name, r.getServ(), true));
    r.ip = resolver.numericHost(*r.getAddrInfo());
  }
  report("its resolved address (getaddrinfo result, ip text)", before);

  before = in_use();
  WatchTable watch;
  for (auto& child : root.children) watch.put(child->name, WatchEntry{1, 0});
  report("its watch entry", before);

  before = in_use();
  AddressBook book;
  book.rebuild(root);
  report("its entry in the receiver's address book", before);

  report("all together", start);
  return 0;
}
