// A realistic account for the store's benchmarks, in the shape of a working
// one rather than a uniform one: people with contacts and company
// memberships, workgroups, chats of a few members and 30 messages, document
// threads with a document, members, sections and comments, a few large
// documents, folders with their placements and members, signals, requests,
// and one chat of 1,000 messages. About 106,000 objects.
//
// Also the sync response the benchmarks apply to it: about 21,000 objects of
// every kind in about 1,800 root groups of mixed sizes (updated chats with
// new messages, edited documents, changed people and contacts, folders with
// new placements, new chats, company members, the large chat, a large
// document, signals, workgroups), and the local edit a user makes (a new
// message in the large chat, as sending one writes it).
//
// Thread contract: plain functions of their arguments; any thread.

#ifndef BENCH_REALISTIC_ACCOUNT_H_
#define BENCH_REALISTIC_ACCOUNT_H_

#include <string>
#include <vector>

#include "syncer.pb.h"

namespace syncer {

class RealisticAccount {
 public:
  static const char kUser[];
  static const char kApi[];

  // The account's objects, as sync answers of at most 5,000 objects each.
  static std::vector<Payload> Objects();
  // The sync response of the network-apply benchmark.
  static Payload Response();

  // The chat of 1,000 messages.
  static std::string LargeChat();
  // A chat of 30 messages.
  static std::string Chat();
  // Ids of 10 threads of every kind, for a LOAD_DATA of ids.
  static std::vector<std::string> TenThreads();

  // The objects a user's new message writes, as sending one builds them:
  // the message (number `n`, a fresh temp id) and `thread` (the stored
  // large chat) with its inbox record moved to that message.
  static Message NewMessage(int n, int64_t now_usec);
  static void RecordSend(const Message& message, Thread* thread);
};

}  // namespace syncer

#endif  // BENCH_REALISTIC_ACCOUNT_H_
