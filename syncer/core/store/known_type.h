// KnownType<M>: the behaviour interface bound to one generated message class.
//
// The header accessors use the class's own getters instead of reflection,
// CreateObject makes an empty M, and IsInstance asks whether an object is an
// M. The registered types (types.h) derive from
// it. The member definitions are instantiated once, in types.cc, for every
// registered class.
//
// Thread contract: stateless; any thread.

#ifndef SYNCER_CORE_STORE_KNOWN_TYPE_H_
#define SYNCER_CORE_STORE_KNOWN_TYPE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <google/protobuf/message.h>

#include "syncer/core/base/log.h"
#include "syncer/core/store/type.h"

namespace syncer::types {

template <typename M>
class KnownType : public Type {
 public:
  std::string id(const Object& object) const override;
  int64_t sequence(const Object& object) const override;
  int64_t overlay_sequence(const Object& object) const override;
  bool deleted(const Object& object) const override;
  std::string temp_id(const Object& object) const override;
  // The root_id field when present, even present and empty; otherwise the id.
  std::string root_id(const Object& object) const override;
  uint64_t part_checksum(const Object& object) const override;
  uint64_t modality(const Object& object) const override;
  bool is_guest(const Object& object) const override;
  bool dirty(const Object& object) const override;
  bool pending(const Object& object) const override;
  std::vector<int32_t> dirty_fields(const Object& object) const override;
  std::vector<int32_t> pending_fields(const Object& object) const override;

  std::unique_ptr<Object> CreateObject() const override;
  bool IsInstance(const Object& object) const override;
  bool HasClass() const override { return true; }

 protected:
  // An object of another class handed to this behaviour is a broken
  // invariant: callers holding outside objects ask IsInstance first.
  static const M& Cast(const Object& object);
};

// Generated message classes are final, so the class is the dynamic type; a
// type-info comparison is far cheaper than fetching descriptors.
template <typename M>
const M& KnownType<M>::Cast(const Object& object) {
  CHECK(typeid(object) == typeid(M));
  return static_cast<const M&>(object);
}

template <typename M>
std::string KnownType<M>::id(const Object& object) const {
  return Cast(object).id();
}

template <typename M>
int64_t KnownType<M>::sequence(const Object& object) const {
  return Cast(object).sequence();
}

template <typename M>
int64_t KnownType<M>::overlay_sequence(const Object& object) const {
  return Cast(object).overlay_sequence();
}

template <typename M>
bool KnownType<M>::deleted(const Object& object) const {
  return Cast(object).deleted();
}

template <typename M>
std::string KnownType<M>::temp_id(const Object& object) const {
  return Cast(object).temp_id();
}

template <typename M>
std::string KnownType<M>::root_id(const Object& object) const {
  const M& m = Cast(object);
  return m.has_root_id() ? m.root_id() : m.id();
}

template <typename M>
uint64_t KnownType<M>::part_checksum(const Object& object) const {
  return Cast(object).part_checksum();
}

template <typename M>
uint64_t KnownType<M>::modality(const Object& object) const {
  return Cast(object).modality();
}

template <typename M>
bool KnownType<M>::is_guest(const Object& object) const {
  return Cast(object).is_guest();
}

template <typename M>
bool KnownType<M>::dirty(const Object& object) const {
  return Cast(object).dirty_size() > 0;
}

template <typename M>
bool KnownType<M>::pending(const Object& object) const {
  return Cast(object).pending_size() > 0;
}

template <typename M>
std::vector<int32_t> KnownType<M>::dirty_fields(const Object& object) const {
  const auto& list = Cast(object).dirty();
  return std::vector<int32_t>(list.begin(), list.end());
}

template <typename M>
std::vector<int32_t> KnownType<M>::pending_fields(const Object& object) const {
  const auto& list = Cast(object).pending();
  return std::vector<int32_t>(list.begin(), list.end());
}

template <typename M>
std::unique_ptr<Object> KnownType<M>::CreateObject() const {
  return std::make_unique<M>();
}

template <typename M>
bool KnownType<M>::IsInstance(const Object& object) const {
  static_assert(std::is_final_v<M>);
  return typeid(object) == typeid(M);
}

}  // namespace syncer::types

#endif  // SYNCER_CORE_STORE_KNOWN_TYPE_H_
