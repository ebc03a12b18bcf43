/*
 * Records the folder tree's edges before a call, then checks the store against the call's change
 * set. The constructor takes the snapshot; each Check builds a fresh Checker, whose four passes
 * share one violation text that keeps the first failure. Records are told apart by dynamic_cast,
 * and ids are looked up by building store keys and reading the database directly. The snapshot is
 * not refreshed between checks, so an edge added by an earlier call still counts as new if a later
 * change set holds it.
 */
#include "syncer/app/handlers/testing/call_invariants.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "folders_common.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/db/db.h"

namespace syncer::testing {

namespace {

// Where the store keeps a client-made id's server id.
constexpr char kTempIdPrefix[] = "tempid/";

using Edge = std::pair<std::string, std::string>;  // folder, its container

// The edges a folder and a folder link add to the folder tree: a folder to
// its parent, a linked folder to the folder it is filed in.
void AddEdges(const Object& object, std::set<Edge>* edges) {
  // Each pair runs from child to container, so following pairs climbs the tree. A folder that has
  // the same container both as parent and through a link gives one edge, because the set merges
  // equal pairs.
  if (const auto* folder = dynamic_cast<const Folder*>(&object)) {
    if (!folder->deleted() && !folder->parent_id().empty()) {
      edges->emplace(folder->id(), folder->parent_id());
    }
  } else if (const auto* link = dynamic_cast<const FolderObject*>(&object)) {
    if (!link->deleted() &&
        link->object_type() == proto::folders::FolderObjectEnum::FOLDER) {
      edges->emplace(link->object_id(), link->folder_id());
    }
  }
}

// False when the folders or their links could not be read to the end.
bool StoredEdges(Database* database, std::set<Edge>* edges) {
  // Both scans are needed, since a folder can hang in the tree by its parent field or by a link
  // record. When either fails, `edges` may be left partly filled and must not be taken for the
  // whole tree.
  for (proto::id::Type type : {proto::id::FOLDER, proto::id::FOLDER_OBJECT}) {
    if (!database->storage()->ReadType(
            type, [&](const db::Slice&, const Object& object) {
              AddEdges(object, edges);
            })) {
      return false;
    }
  }
  return true;
}

// A negative level rules a membership out just as the deleted and disabled flags do.
bool IsCurrentMember(const Object& object) {
  if (const auto* member = dynamic_cast<const ThreadMember*>(&object)) {
    return !member->deleted() && !member->disabled() && member->level() >= 0;
  }
  if (const auto* member = dynamic_cast<const FolderMember*>(&object)) {
    return !member->deleted() && !member->disabled() && member->level() >= 0;
  }
  if (const auto* member = dynamic_cast<const WorkgroupMember*>(&object)) {
    return !member->deleted() && !member->disabled() && member->level() >= 0;
  }
  return false;
}

// What a record the call made is one of: a user's membership of a thread,
// folder or workgroup, or an object's link into a folder. "" for anything
// else, or for a removed membership or a deleted link.
std::string MembershipKey(const Object& object) {
  // Links come before the membership test, which answers false for them and would drop them.
  if (const auto* link = dynamic_cast<const FolderObject*>(&object)) {
    return link->deleted()
               ? ""
               : "link " + link->object_id() + " in " + link->folder_id();
  }
  if (!IsCurrentMember(object)) return "";
  if (const auto* member = dynamic_cast<const ThreadMember*>(&object)) {
    return "member " + member->user_id() + " of " + member->thread_id();
  }
  if (const auto* member = dynamic_cast<const FolderMember*>(&object)) {
    return "member " + member->user_id() + " of " + member->folder_id();
  }
  // IsCurrentMember accepts three types and two are ruled out by now, so this reference cast
  // cannot throw.
  const auto& member = dynamic_cast<const WorkgroupMember&>(object);
  return "member " + member.user_id() + " of " + member.workgroup_id();
}

class Checker {
 public:
  Checker(Database* database, const std::set<Edge>& before,
          const Changes& changes)
      : database_(database), before_(before), changes_(changes) {}

  // The order of the passes decides which violation is reported when there are several; a failure
  // does not stop the later passes.
  std::string Check() {
    CheckStored();
    CheckTypes();
    CheckCycles();
    CheckLists();
    return violation_;
  }

 private:
  void Fail(const std::string& text) {
    if (violation_.empty()) violation_ = text;
  }

  // Calls `visit` with every object of the change set.
  template <typename Visit>
  void ForEachWritten(Visit visit) {
    Type::Enumerate(changes_.payload(), [&](const std::string& id, const Type&,
                                            const Object& object) {
      visit(id, object);
      return true;
    });
  }

  // Whether `key` has a record; a read that fails is a violation of its
  // own, not an absence.
  bool Has(const std::string& key, std::string* value) {
    const db::Status status = database_->db()->Get(db::ReadOptions(), key, value);
    if (!status.ok() && !status.IsNotFound()) {
      Fail("record " + key + " cannot be read: " + status.ToString());
    }
    // A failed read also returns false, so the caller goes on as for a missing record while the
    // violation is already noted.
    return status.ok();
  }

  bool IsStored(const std::string& id) {
    const proto::id::Type type = ID::Type(db::Slice(id));
    // The type is validated before a key is built from it. An id whose text gives no valid type,
    // or one that has no key under its type, counts as not stored without a read.
    if (!proto::id::Type_IsValid(type) || !ObjectHasKey(type, id)) {
      return false;
    }
    std::string value;
    return Has(ObjectKey(type, id), &value);
  }

  // The id the store reads for `id`: its own record, else the server id a
  // temp id was mapped to. Sets `stored` when a record is there.
  std::string Resolve(const std::string& id, bool* stored) {
    *stored = IsStored(id);
    if (*stored || !ID::IsTempId(db::Slice(id))) return id;
    std::string server_id;
    // A temp id without a mapping comes back unchanged, with `stored` false.
    if (!Has(kTempIdPrefix + id, &server_id)) return id;
    *stored = IsStored(server_id);
    // The mapping is followed once only. The server id is returned even when it has no record;
    // `stored` is then false.
    return server_id;
  }

  // `id`, a field of the object `owner`, names an object of `type`.
  void Expect(const std::string& owner, const char* field,
              const std::string& id, proto::id::Type type,
              bool may_be_empty = false) {
    std::ostringstream where;
    where << owner << " " << field << " '" << id << "' ";
    if (id.empty()) {
      if (!may_be_empty) Fail(where.str() + "is empty");
      return;
    }
    // The id's own text is judged first, so a wrong type is reported even when nothing is stored
    // under the id.
    if (ID::Type(db::Slice(id)) != type) {
      Fail(where.str() + "names no " + proto::id::Type_Name(type));
      return;
    }
    bool stored = false;
    const std::string resolved = Resolve(id, &stored);
    // A reference to nothing stored passes; only a stored object of another type fails. For
    // example, a temp id that reads as a folder passes the test above, but fails here if its
    // mapping leads to a stored thread.
    if (stored && ID::Type(db::Slice(resolved)) != type) {
      Fail(where.str() + "resolves to " + resolved + ", no " +
           proto::id::Type_Name(type));
    }
  }

  void CheckStored() {
    ForEachWritten([&](const std::string& id, const Object&) {
      // No mapping is followed here: the object must have a record under the very id the change
      // set gives.
      if (!IsStored(id)) Fail("change set holds " + id + ", not stored");
    });
  }

  void CheckTypes() {
    ForEachWritten([&](const std::string& id, const Object& object) {
      if (const auto* link = dynamic_cast<const FolderObject*>(&object)) {
        // Deleted records are skipped before their fields are read, here and in the branches
        // below, so they may carry empty or mistyped ids.
        if (link->deleted()) return;
        Expect(id, "folder_id", link->folder_id(), proto::id::FOLDER);
        Expect(id, "object_id", link->object_id(), LinkedType(*link));
      } else if (const auto* member =
                     dynamic_cast<const ThreadMember*>(&object)) {
        if (member->deleted()) return;
        Expect(id, "thread_id", member->thread_id(), proto::id::THREAD);
        Expect(id, "user_id", member->user_id(), proto::id::USER);
      } else if (const auto* invitation =
                     dynamic_cast<const InvitedThreadMember*>(&object)) {
        if (invitation->deleted()) return;
        // For an invitation only the container is checked, not who is invited.
        Expect(id, "thread_id", invitation->thread_id(), proto::id::THREAD);
      } else if (const auto* member =
                     dynamic_cast<const FolderMember*>(&object)) {
        if (member->deleted()) return;
        Expect(id, "folder_id", member->folder_id(), proto::id::FOLDER);
        Expect(id, "user_id", member->user_id(), proto::id::USER);
      } else if (const auto* invitation =
                     dynamic_cast<const InvitedFolderMember*>(&object)) {
        if (invitation->deleted()) return;
        Expect(id, "folder_id", invitation->folder_id(), proto::id::FOLDER);
      } else if (const auto* member =
                     dynamic_cast<const WorkgroupMember*>(&object)) {
        if (member->deleted()) return;
        Expect(id, "workgroup_id", member->workgroup_id(),
               proto::id::WORKGROUP);
        Expect(id, "user_id", member->user_id(), proto::id::USER);
      } else if (const auto* folder = dynamic_cast<const Folder*>(&object)) {
        if (folder->deleted()) return;
        // A folder at the top of the tree has no parent, so this is the one field allowed to be
        // empty.
        Expect(id, "parent_id", folder->parent_id(), proto::id::FOLDER,
               /*may_be_empty=*/true);
      }
    });
  }

  static proto::id::Type LinkedType(const FolderObject& link) {
    switch (link.object_type()) {
      case proto::folders::FolderObjectEnum::FOLDER:
        return proto::id::FOLDER;
      case proto::folders::FolderObjectEnum::CONTACT:
        return proto::id::CONTACT;
      // Every object type other than folder and contact is expected to name a thread.
      default:
        return proto::id::THREAD;
    }
  }

  void CheckCycles() {
    std::set<Edge> written;
    ForEachWritten([&](const std::string&, const Object& object) {
      AddEdges(object, &written);
    });
    // Only an edge the call made can close a cycle it made.
    std::erase_if(written,
                  [&](const Edge& edge) { return before_.count(edge) > 0; });
    // Without a new edge the stored tree need not be read again.
    if (written.empty()) return;
    // The tree is read as it stands after the call, because a new edge may close a cycle with
    // edges that were there before.
    std::set<Edge> stored;
    if (!StoredEdges(database_, &stored)) {
      Fail("the folder tree cannot be read");
      return;
    }
    // A folder can have several containers, its parent and those it is linked into, so each one
    // maps to a list.
    std::map<std::string, std::vector<std::string>> containers;
    for (const auto& [folder, container] : stored) {
      containers[folder].push_back(container);
    }
    for (const Edge& edge : written) {
      // A cycle exists when the new edge's container can climb back to its folder. If the call
      // files A in B while B already lies under A, the search starts at B, reaches A and fails. A
      // folder filed in itself is caught at the first step.
      if (Reaches(containers, edge.second, edge.first)) {
        Fail("folder " + edge.first + " is its own ancestor through " +
             edge.second);
      }
    }
  }

  // Climbs from `from` through all containers with an explicit stack, and is true as soon as `to`
  // comes up, including when both are the same folder.
  static bool Reaches(
      const std::map<std::string, std::vector<std::string>>& containers,
      const std::string& from, const std::string& to) {
    std::set<std::string> seen = {from};
    std::vector<std::string> next = {from};
    while (!next.empty()) {
      const std::string folder = next.back();
      next.pop_back();
      if (folder == to) return true;
      const auto it = containers.find(folder);
      if (it == containers.end()) continue;
      for (const std::string& container : it->second) {
        // Each folder is queued once. Without this, a cycle that was stored before the call and
        // does not pass through `to` would keep the loop running forever.
        if (seen.insert(container).second) next.push_back(container);
      }
    }
    return false;
  }

  void CheckLists() {
    for (const auto& [name, changed] : changes_.index_changed()) {
      std::vector<std::string> ids;
      // The list is loaded from the index rather than taken from the change set, so the check sees
      // what later readers will get.
      if (!database_->index()->Load(name, &ids)) {
        Fail("list " + name + " cannot be read");
        continue;
      }
      std::set<std::string> seen;
      for (const std::string& id : ids) {
        if (!seen.insert(id).second)
          Fail("list " + name + " holds " + id + " twice");
      }
    }
    std::set<std::string> made;
    ForEachWritten([&](const std::string& id, const Object& object) {
      // Only records with a temp id count as made by the call; a changed record with a server id
      // is left out.
      if (!ID::IsTempId(db::Slice(id))) return;
      const std::string key = MembershipKey(object);
      // Two thread member records with different temp ids but the same user and thread give the
      // same key, so the second insert fails. An empty key marks a record that is no live
      // membership or link.
      if (!key.empty() && !made.insert(key).second) {
        Fail("the call made " + key + " twice");
      }
    });
  }

  Database* const database_;
  // Both references point at the caller's objects, so a Checker must not outlive them.
  const std::set<Edge>& before_;
  const Changes& changes_;
  std::string violation_;
};

}  // namespace

// The initializer of edges_read_ fills edges_before_, so edges_before_ must stay declared first in
// the class; otherwise the scan would write into a set not yet constructed.
CallInvariants::CallInvariants(Database* database)
    : database_(database),
      edges_read_(StoredEdges(database, &edges_before_)) {}

CallInvariants::~CallInvariants() = default;

std::string CallInvariants::Check(const Changes& changes) const {
  // With a partial snapshot, old edges would look new and old cycles would be blamed on the call.
  if (!edges_read_) return "the folder tree could not be read before the call";
  return Checker(database_, edges_before_, changes).Check();
}

}  // namespace syncer::testing
