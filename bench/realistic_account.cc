/*
 * Generates a fixed account and an update to it from plain loops and modulo patterns, with no
 * randomness, so that every run gets the same data. The Add helpers each append objects to a
 * payload, and Id turns a type letter and a number into an id. Objects writes everything at
 * sequence 1; Response uses the same helpers and number formulas, mostly at sequence 2, so its
 * objects either replace those of Objects or continue their numbering. Response therefore assumes
 * that Objects has been stored first. NewMessage and RecordSend then make a local edit to the
 * large chat.
 */
#include "bench/realistic_account.h"

#include <cstdio>
#include <string>
#include <vector>

#include "folders_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {

using ThreadClass = proto::threads::ThreadEnum;

// Counts per parent are bounded by the id formulas: workgroup members, folder objects, chat
// messages and document sections have 100 numbers per parent, thread and folder members 10. What
// Response adds counts too: a chat reaches 40 messages and a folder 38 objects. A larger count
// would run into the next parent's ids.
constexpr int kPeople = 2500;
constexpr int kWorkgroups = 30;
constexpr int kWorkgroupMembers = 20;
constexpr int kChats = 1200;
constexpr int kChatMembers = 3;
constexpr int kChatMessages = 30;
constexpr int kLargeChat = 1200;
constexpr int kLargeChatMessages = 1000;
// Thread numbers share one id space, so their ranges must stay apart: chats 0 to 1199, the large
// chat 1200, documents 2000 to 3099, large documents 3500 to 3503, new chats 5000 to 5249.
constexpr int kFirstDocument = 2000;
constexpr int kDocuments = 1100;
constexpr int kDocumentSections = 30;
constexpr int kDocumentComments = 2;
constexpr int kFirstLargeDocument = 3500;
constexpr int kLargeDocuments = 4;
constexpr int kLargeDocumentSections = 2000;
constexpr int kFolders = 250;
constexpr int kFolderObjects = 30;
constexpr int kFolderMembers = 3;
constexpr int kSignals = 1500;
constexpr int kUserRequests = 100;
constexpr int kFirstNewChat = 5000;
// Lies above every number ChatMessageId gives, the highest being 5249 * 100 + 5 = 524905 in the
// last new chat.
constexpr int kMessageBaseLarge = 700000;
// Lies above the sections of the ordinary documents, which end at 3099 * 100 + 29 = 309929. Each
// large document gets 10,000 numbers from here on.
constexpr int kSectionBaseLarge = 400000;
constexpr int64_t kEpochUsec = 1700000000000000;
constexpr int kPerAnswer = 5000;

// An 11-character server id whose fifth character names the type.
std::string Id(char type, int i) {
  // Ten characters and the number's last digit fill 11 places, plus the terminator. Id('A', 1200)
  // is "ebcAA001200", since 1200 % 26 is 4. Numbers must stay within 0 to 999999: a seventh digit
  // would be cut off and make ids collide.
  char id[12];
  snprintf(id, sizeof(id), "%cbcA%c%06d", 'a' + i % 26, type, i);
  return id;
}

std::string ThreadId(int t) { return Id('A', t); }
std::string CompanyId() { return Id('c', 0); }

// Fills the fields the object types share and returns the object, so calls can be chained. An
// object that is its own root passes its id twice.
template <typename M>
M* Header(M* object, const std::string& id, const std::string& root,
          int64_t sequence) {
  object->set_id(id);
  object->set_root_id(root);
  object->set_sequence(sequence);
  // Follows the sequence, so an update also gets a new checksum: for an 11-character id, 7930 at
  // sequence 1 and 15849 at sequence 2.
  object->set_part_checksum(sequence * 7919 + static_cast<int64_t>(id.size()));
  return object;
}

void AddPerson(Payload* p, int i, int64_t sequence) {
  User* user = Header(p->add_users(), Id('E', i), Id('E', i), sequence);
  user->set_name("Person " + std::to_string(i) + " of the company");
  user->set_first_name("Person");
  user->set_company_id(CompanyId());
}

// Contacts hang under the user as their root, while the person each one names is a root of its
// own.
void AddContact(Payload* p, int i, int64_t sequence) {
  Contact* contact =
      Header(p->add_contacts(), Id('J', i), RealisticAccount::kUser, sequence);
  contact->set_user_id(Id('E', i));
  // Spreads the affinities over 0.0 to 99.9 in scattered order before the sequence is added:
  // contact 100 gets 3700 % 1000 / 10.0 + 1 = 71. The sequence makes an update change the value.
  contact->set_affinity((i * 37 % 1000) / 10.0 + sequence);
  contact->set_company_id(CompanyId());
}

void AddCompanyMember(Payload* p, int i, int64_t sequence) {
  CompanyMember* member =
      Header(p->add_company_members(), Id('d', i), CompanyId(), sequence);
  member->set_company_id(CompanyId());
  member->set_user_id(Id('E', i));
  member->set_name("Person " + std::to_string(i));
}

void AddWorkgroup(Payload* p, int w, int64_t sequence) {
  Workgroup* workgroup =
      Header(p->add_workgroups(), Id('R', w), Id('R', w), sequence);
  workgroup->set_name("Workgroup " + std::to_string(w));
  workgroup->set_company_id(CompanyId());
  workgroup->set_affinity(w + sequence);
  if (w % 3 != 0) workgroup->set_member_level(proto::teams::WorkgroupMemberEnum::MEMBER);
}

void AddWorkgroupMember(Payload* p, int w, int k, int64_t sequence) {
  WorkgroupMember* member = Header(p->add_workgroup_members(),
                                   Id('S', w * 100 + k), Id('R', w), sequence);
  member->set_workgroup_id(Id('R', w));
  // Member 0 is the account's user. The others are people w * 50 + k, at most 29 * 50 + 21 = 1471,
  // which is below kPeople, so no modulo is needed.
  member->set_user_id(k == 0 ? RealisticAccount::kUser : Id('E', w * 50 + k));
}

// Number 0 is the account's user in each thread; the thread objects name that member as their
// member_id, so both must use this formula.
std::string MemberId(int t, int k) { return Id('F', t * 10 + k); }

// Writes the thread object alone; members and messages are added by the caller. An update can thus
// resend the thread with a new position and leave its stored members untouched.
void AddChatThread(Payload* p, int t, ThreadClass::Class thread_class,
                   int64_t sequence, int64_t position) {
  syncer::Thread* thread = Header(p->add_threads(), ThreadId(t), ThreadId(t), sequence);
  thread->set_thread_class(thread_class);
  thread->set_title("Chat " + std::to_string(t));
  thread->set_author_id(Id('E', t % kPeople));
  thread->set_created_usec(kEpochUsec + t);
  thread->set_inbox_position(position);
  thread->set_member_id(MemberId(t, 0));
  thread->set_affinity(t % 50);
  thread->set_unread_count(t % 4);
  thread->mutable_inbox_record()->set_effective_title("Chat with people " +
                                                       std::to_string(t));
  // Every tenth chat belongs to a workgroup. As t is then a multiple of 10 and kWorkgroups is 30,
  // only workgroups 0, 10 and 20 are used.
  if (t % 10 == 0) {
    proto::threads::WorkgroupEntity* entity = thread->add_workgroup_entities();
    entity->set_workgroup_id(Id('R', t % kWorkgroups));
    entity->set_company_id(CompanyId());
    entity->set_self_is_member(true);
  }
}

// Adds two objects, the thread and its document. The document has an id of its own but the thread
// as its root, as do the sections and comments.
void AddDocumentThread(Payload* p, int t, int64_t sequence) {
  syncer::Thread* thread = Header(p->add_threads(), ThreadId(t), ThreadId(t), sequence);
  thread->set_thread_class(ThreadClass::DOCUMENT);
  thread->set_document_id(Id('B', t));
  thread->set_title("Design notes " + std::to_string(t));
  thread->set_author_id(t % 4 == 0 ? RealisticAccount::kUser
                                   : Id('E', t % kPeople));
  thread->set_created_usec(kEpochUsec + t);
  thread->set_inbox_position(kEpochUsec + 1000 * t);
  thread->set_member_id(MemberId(t, 0));
  thread->mutable_inbox_record()->set_effective_title("Design notes " +
                                                       std::to_string(t));
  if (t % 7 == 0) thread->set_starred(true);
  if (t % 10 == 0) {
    proto::threads::WorkgroupEntity* entity = thread->add_workgroup_entities();
    entity->set_workgroup_id(Id('R', t % kWorkgroups));
    entity->set_company_id(CompanyId());
    entity->set_self_is_member(true);
  }
  Document* document = Header(p->add_documents(), Id('B', t), ThreadId(t), sequence);
  document->set_thread_id(ThreadId(t));
  document->set_title("Design notes " + std::to_string(t));
}

void AddThreadMember(Payload* p, int t, int k, int64_t sequence) {
  ThreadMember* member =
      Header(p->add_thread_members(), MemberId(t, k), ThreadId(t), sequence);
  member->set_thread_id(ThreadId(t));
  member->set_user_id(k == 0 ? RealisticAccount::kUser : Id('E', (t + k) % kPeople));
  // Sent sequences start at 1 (m + 1), so the user has seen up to message m = 4 and the others
  // have seen none.
  member->set_seen_message_sequence(k == 0 ? 5 : 0);
}

// Authors alternate: even messages are the user's, odd ones come from person (t + m) % kPeople.
// `previous` is the id a reply points at; with an empty one the message is never a reply, which is
// how document comments are made.
void AddMessage(Payload* p, int t, const std::string& id, int m,
                int64_t sequence, const std::string& previous) {
  Message* message = Header(p->add_messages(), id, ThreadId(t), sequence);
  message->set_thread_id(ThreadId(t));
  message->set_author_id(m % 2 == 0 ? RealisticAccount::kUser
                                    : Id('E', (t + m) % kPeople));
  message->set_created_usec(kEpochUsec + 1000 * m);
  message->set_sent_sequence(m + 1);
  message->set_text("Are we still on for the review of the draft this "
                    "afternoon? " + std::to_string(m));
  // Every tenth message replies to the one before it.
  if (m % 10 == 9 && !previous.empty()) {
    Message::Annotation* annotation = message->mutable_annotation();
    annotation->set_id(previous);
    annotation->set_is_last_for_annotation(true);
  }
}

void AddSection(Payload* p, int t, const std::string& id, int s,
                int64_t sequence, const std::string& parent) {
  Section* section = Header(p->add_sections(), id, ThreadId(t), sequence);
  section->set_document_id(Id('B', t));
  section->set_thread_id(ThreadId(t));
  char position[16];
  // Zero padding makes the order of the strings that of the numbers: "p00000009" sorts before
  // "p00000010", where unpadded numbers would not.
  snprintf(position, sizeof(position), "p%08d", s);
  section->set_position_path(position);
  // The sequence ends the text, so a section sent again at sequence 2 really differs from the
  // stored one.
  section->mutable_content()->mutable_text()->set_text(
      "A paragraph of the design notes, long enough to look like one, " +
      std::to_string(sequence));
  if (!parent.empty()) section->mutable_parents()->add_ids(parent);
}

void AddFolder(Payload* p, int f, int64_t sequence) {
  Folder* folder = Header(p->add_folders(), Id('O', f), Id('O', f), sequence);
  folder->set_title("Folder " + std::to_string(f));
  folder->set_affinity(f % 40 + sequence);
  folder->set_created_usec(kEpochUsec + f);
}

void AddFolderObject(Payload* p, int f, int k, int64_t sequence) {
  FolderObject* entry = Header(p->add_folder_objects(), Id('Q', f * 100 + k),
                               Id('O', f), sequence);
  entry->set_folder_id(Id('O', f));
  // Each folder starts 13 documents after the one before and wraps around: folder 100, entry 5 is
  // (1300 + 5) % 1100 = 205, thread 2205. Neighbouring folders overlap, so a document can lie in
  // several folders, but not twice in one.
  entry->set_object_id(ThreadId(kFirstDocument + (f * 13 + k) % kDocuments));
  // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Starting at 1000 keeps the number at four digits, so the positions sort as strings in the
  // order of k, and entries added later by Response come last.
  entry->set_position("m" + std::to_string(1000 + k));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  entry->set_created_usec(kEpochUsec + k);
}

void AddFolderMember(Payload* p, int f, int k, int64_t sequence) {
  FolderMember* member = Header(p->add_folder_members(), Id('P', f * 10 + k),
                                Id('O', f), sequence);
  member->set_folder_id(Id('O', f));
  member->set_user_id(k == 0 ? RealisticAccount::kUser : Id('E', f + k));
}

void AddSignal(Payload* p, int i, int64_t sequence) {
  Signal* signal =
      Header(p->add_signals(), Id('e', i), RealisticAccount::kUser, sequence);
  signal->set_display_usec(kEpochUsec + 1000 * i);
  // Wraps around the ordinary chats, so signal 1200 points at chat 0 again and several signals can
  // share a thread.
  signal->set_thread_id(ThreadId(i % kChats));
  signal->set_user_id(Id('E', i % kPeople));
}

void AddUserRequest(Payload* p, int i) {
  UserRequest* request =
      Header(p->add_user_requests(), Id('b', i), RealisticAccount::kUser, 1);
  request->set_user_id(Id('E', i));
  request->set_created_usec(kEpochUsec + i);
}

// Leaves 100 numbers for each thread, shared by chat messages and document comments: message 7 of
// chat 12 is number 1207.
std::string ChatMessageId(int t, int m) { return Id('D', t * 100 + m); }
std::string LargeChatMessageId(int m) { return Id('D', kMessageBaseLarge + m); }

// Writes a whole chat into one payload: the thread, its members, then the messages in order, so a
// reply follows the message it names.
void AddChat(Payload* p, int t, int messages) {
  const ThreadClass::Class thread_class =
      t % 3 == 0 ? ThreadClass::GROUP_CHAT : ThreadClass::TWO_PERSON_CHAT;
  AddChatThread(p, t, thread_class, 1, kEpochUsec + 1000 * t);
  for (int k = 0; k < kChatMembers; ++k) AddThreadMember(p, t, k, 1);
  for (int m = 0; m < messages; ++m) {
    AddMessage(p, t, ChatMessageId(t, m), m, 1,
               m > 0 ? ChatMessageId(t, m - 1) : "");
  }
}

// Collects objects into answers of at most kPerAnswer objects.
class Answers {
 public:
  // Returns the payload for the next object and opens a new one after kPerAnswer calls. It counts
  // calls, not what is added, so a caller that puts several objects into one payload decides how
  // many calls they stand for. The pointer holds only until the next call, since a growing vector
  // may move its payloads.
  Payload* next() {
    if (answers_.empty() || count_ == kPerAnswer) {
      answers_.emplace_back();
      count_ = 0;
    }
    ++count_;
    return &answers_.back();
  }
  // Moves the payloads out without copying them and leaves the collector empty.
  std::vector<Payload> Take() { return std::move(answers_); }

 private:
  std::vector<Payload> answers_;
  int count_ = 0;
};

}  // namespace

// Has the length and the fifth character of an id from Id('E', i), but letters in its tail, so it
// can't equal any generated person.
const char RealisticAccount::kUser[] = "abcAEuser01";
const char RealisticAccount::kApi[] = "https://api.drux.example";

std::string RealisticAccount::LargeChat() { return ThreadId(kLargeChat); }
// Divisible by 3, so this is a group chat, and one of those Response adds messages to.
std::string RealisticAccount::Chat() { return ThreadId(3); }

std::vector<std::string> RealisticAccount::TenThreads() {
  std::vector<std::string> ids;
  // Gives chats 17, 228, 439, 650 and 861, which include both chat classes; the documents below
  // run from 2003 to 2791. All lie within the ranges Objects creates.
  for (int i = 0; i < 5; ++i) ids.push_back(ThreadId(17 + i * 211));
  for (int i = 0; i < 5; ++i) ids.push_back(ThreadId(kFirstDocument + 3 + i * 197));
  return ids;
}

std::vector<Payload> RealisticAccount::Objects() {
  Answers a;
  {
    User* self = Header(a.next()->add_users(), kUser, kUser, 1);
    self->set_name("The user");
    Company* company = Header(a.next()->add_companies(), CompanyId(), CompanyId(), 1);
    company->set_name("The company");
  }
  for (int i = 0; i < kPeople; ++i) {
    AddPerson(a.next(), i, 1);
    AddContact(a.next(), i, 1);
    AddCompanyMember(a.next(), i, 1);
  }
  for (int w = 0; w < kWorkgroups; ++w) {
    AddWorkgroup(a.next(), w, 1);
    for (int k = 0; k < kWorkgroupMembers; ++k) {
      AddWorkgroupMember(a.next(), w, k, 1);
    }
  }
  // The chat goes into one payload first; the extra calls to next() then advance the count for its
  // further objects. They must come last, as they can open a new answer and leave `p` invalid.
  for (int t = 0; t < kChats; ++t) {
    Payload* p = a.next();
    AddChat(p, t, kChatMessages);
    for (int i = 1; i < kChatMembers + kChatMessages; ++i) a.next();
  }
  {
    // One payload takes the whole large chat. `p` stays valid because next() isn't called again
    // before the last message is added.
    Payload* p = a.next();
    AddChatThread(p, kLargeChat, ThreadClass::GROUP_CHAT, 1,
                  kEpochUsec + 1000 * kLargeChat);
    for (int k = 0; k < 5; ++k) AddThreadMember(p, kLargeChat, k, 1);
    for (int m = 0; m < kLargeChatMessages; ++m) {
      AddMessage(p, kLargeChat, LargeChatMessageId(m), m, 1,
                 m > 0 ? LargeChatMessageId(m - 1) : "");
    }
  }
  for (int t = kFirstDocument; t < kFirstDocument + kDocuments; ++t) {
    AddDocumentThread(a.next(), t, 1);
    for (int k = 0; k < 2; ++k) AddThreadMember(a.next(), t, k, 1);
    for (int s = 0; s < kDocumentSections; ++s) {
      // Every sixth section is a child of the one just before it: section 5 of document 2000 is
      // number 200005 with parent 200004. The parent is thus written first.
      AddSection(a.next(), t, Id('C', t * 100 + s), s, 1,
                 s % 6 == 5 ? Id('C', t * 100 + s - 1) : "");
    }
    for (int m = 0; m < kDocumentComments; ++m) {
      AddMessage(a.next(), t, ChatMessageId(t, m), m, 1, "");
    }
  }
  // Each large document stays in one payload too, taken with a single call to next().
  for (int d = 0; d < kLargeDocuments; ++d) {
    const int t = kFirstLargeDocument + d;
    Payload* p = a.next();
    AddDocumentThread(p, t, 1);
    AddThreadMember(p, t, 0, 1);
    for (int s = 0; s < kLargeDocumentSections; ++s) {
      AddSection(p, t, Id('C', kSectionBaseLarge + d * 10000 + s), s, 1, "");
    }
  }
  for (int f = 0; f < kFolders; ++f) {
    AddFolder(a.next(), f, 1);
    for (int k = 0; k < kFolderObjects; ++k) AddFolderObject(a.next(), f, k, 1);
    for (int k = 0; k < kFolderMembers; ++k) AddFolderMember(a.next(), f, k, 1);
  }
  for (int i = 0; i < kSignals; ++i) AddSignal(a.next(), i, 1);
  for (int i = 0; i < kUserRequests; ++i) AddUserRequest(a.next(), i);
  return a.Take();
}

Payload RealisticAccount::Response() {
  Payload p;
  // Chats with ten new messages each, moved up the inbox.
  for (int t = 0; t < kChats; t += 3) {
    const ThreadClass::Class thread_class =
        t % 3 == 0 ? ThreadClass::GROUP_CHAT : ThreadClass::TWO_PERSON_CHAT;
    // Ten million microseconds lift these chats above every position from Objects, the highest
    // being 1000 * 3503 = 3,503,000 past the epoch, and above the new chats below.
    AddChatThread(&p, t, thread_class, 2, kEpochUsec + 10000000 + t);
    // Numbering goes on where Objects stopped, so these are new messages; message 39 is the one
    // that replies, to 38.
    for (int m = kChatMessages; m < kChatMessages + 10; ++m) {
      AddMessage(&p, t, ChatMessageId(t, m), m, 2, ChatMessageId(t, m - 1));
    }
  }
  // Documents edited: most of their sections and the document.
  for (int t = kFirstDocument; t < kFirstDocument + kDocuments; t += 4) {
    // Header returns the new document for its thread id; the title is then set through the last
    // element, which is the same document. Its thread is not resent.
    Header(p.add_documents(), Id('B', t), ThreadId(t), 2)
        ->set_thread_id(ThreadId(t));
    p.mutable_documents()->rbegin()->set_title("Design notes, edited");
    // The first 24 of the 30 sections come back under their old ids with the same parents, so they
    // replace stored sections.
    for (int s = 0; s < 24; ++s) {
      AddSection(&p, t, Id('C', t * 100 + s), s, 2,
                 s % 6 == 5 ? Id('C', t * 100 + s - 1) : "");
    }
  }
  // People and contacts changed.
  for (int i = 0; i < kPeople; i += 3) {
    // Stops after 700 people, the last being number 2097.
    if (i / 3 >= 700) break;
    AddPerson(&p, i, 2);
    AddContact(&p, i, 2);
  }
  // Folders with new placements.
  for (int f = 0; f < kFolders; f += 2) {
    // Stops after 120 folders, the last being number 238. Each gets eight placements numbered from
    // 30, past those it already has.
    if (f / 2 >= 120) break;
    AddFolder(&p, f, 2);
    for (int k = kFolderObjects; k < kFolderObjects + 8; ++k) {
      AddFolderObject(&p, f, k, 2);
    }
  }
  // New chats.
  for (int t = kFirstNewChat; t < kFirstNewChat + 250; ++t) AddChat(&p, t, 6);
  // Company members.
  for (int i = 0; i < 1200; ++i) AddCompanyMember(&p, i * 2, 2);
  // The large chat: 300 new messages.
  AddChatThread(&p, kLargeChat, ThreadClass::GROUP_CHAT, 2,
                kEpochUsec + 20000000);
  // The first new message, 1000, continues from stored message 999. The thread's position above,
  // 20 seconds past the epoch, puts this chat at the top of the inbox.
  for (int m = kLargeChatMessages; m < kLargeChatMessages + 300; ++m) {
    AddMessage(&p, kLargeChat, LargeChatMessageId(m), m, 2,
               LargeChatMessageId(m - 1));
  }
  // A large document grows by 2,500 sections.
  for (int s = kLargeDocumentSections; s < kLargeDocumentSections + 2500; ++s) {
    // Uses numbers 402000 to 404499, still below 410000, where the second large document begins.
    AddSection(&p, kFirstLargeDocument, Id('C', kSectionBaseLarge + s), s, 2, "");
  }
  for (int i = kSignals; i < kSignals + 600; ++i) AddSignal(&p, i, 2);
  for (int w = 0; w < kWorkgroups; ++w) {
    AddWorkgroup(&p, w, 2);
    for (int k = kWorkgroupMembers; k < kWorkgroupMembers + 2; ++k) {
      AddWorkgroupMember(&p, w, k, 2);
    }
  }
  return p;
}

// Builds an unsent message: a temporary id and no sequence or checksum, unlike the objects made by
// Header. `n` must differ between messages, as the id depends on nothing else.
Message RealisticAccount::NewMessage(int n, int64_t now_usec) {
  Message message;
  message.set_id("temp:D" + std::to_string(n));
  message.set_type(proto::threads::MessageEnum::MESSAGE);
  message.add_dirty(Message::kIdFieldNumber);
  message.set_thread_id(ThreadId(kLargeChat));
  message.set_root_id(ThreadId(kLargeChat));
  message.set_created_usec(now_usec);
  message.set_author_id(kUser);
  message.set_text("On my way, five minutes.");
  return message;
}

void RealisticAccount::RecordSend(const Message& message, syncer::Thread* thread) {
  thread->set_sending_messages(true);
  // Adds a field number to the dirty list only if it isn't there, so repeated sends on one thread
  // don't make the list grow.
  auto mark = [thread](int field) {
    for (int32_t f : thread->dirty()) {
      if (f == field) return;
    }
    thread->add_dirty(field);
  };
  mark(syncer::Thread::kSendingMessagesFieldNumber);
  syncer::Thread::InboxRecord* inbox = thread->mutable_inbox_record();
  *inbox->mutable_snippet_message() = message;
  thread->clear_unread_count();
  // A thread at position 0 stays there. Otherwise the message's creation time becomes the
  // position, on the same microsecond scale as the positions above, so a later message moves the
  // chat further up.
  if (thread->inbox_position() != 0) {
    thread->set_inbox_position(message.created_usec());
    mark(syncer::Thread::kInboxRecordFieldNumber);
  }
}

}  // namespace syncer
