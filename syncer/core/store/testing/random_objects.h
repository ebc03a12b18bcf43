// Random objects of every type the store's list, checksum and in-memory
// hooks read, for the store's randomized tests. Every draw comes from the
// shared random source, so a seed (SeedRandomForTesting) fixes the objects.
// Ids come from small pools ("g" + letter + "dA" + type character + number)
// so that objects name one another: messages their threads, members their
// roots, annotations other messages.
//
// Thread contract: the test's thread (the shared random source is locked per
// draw, but the sequence is only fixed on one thread).

#ifndef SYNCER_CORE_STORE_TESTING_RANDOM_OBJECTS_H_
#define SYNCER_CORE_STORE_TESTING_RANDOM_OBJECTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "id.pb.h"
#include "syncer/core/store/object.h"

namespace syncer::testing {

// TestStore's signed-in user; user fields name it half the time.
inline constexpr char kRandomUser[] = "abcAEuser01";
// Ids per pool.
inline constexpr int kRandomPoolSize = 5;

// What a string field holds: an id of one of the pools, or text.
enum class Pool {
  kThread, kMessage, kSection, kDocument, kThreadMember, kUser, kFolder,
  kWorkgroup, kCompany, kText, kPosition,
};

struct FieldSpec {
  const char* name;
  Pool pool = Pool::kText;  // for string fields
};

// A type and the fields its hooks read.
struct RandomType {
  proto::id::Type type;
  char type_char;
  std::vector<FieldSpec> fields;
};

// A value in [0, n).
uint32_t Draw(uint32_t n);
// True one time in `in`.
bool Chance(uint32_t in);

const std::vector<RandomType>& RandomTypes();

// Pool id number `k` of the type with that character.
std::string PoolId(char type, int k);
std::string FromPool(Pool pool);

// Sets (or clears, one time in three) every listed field of `object` and
// the nested parts the hooks read (annotations, parents, workgroup
// entities, inbox records).
void Randomize(const RandomType& spec, Object* object);

// The root the servers give an object of `type`.
std::string ServerRoot(proto::id::Type type, const Object& object,
                       const std::string& id);

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_RANDOM_OBJECTS_H_
