// How the versions of a parcel type compare.
//
// Parcels (thumbnails, live-app resource manifests, CRM data) carry a version
// text; the store replaces a parcel only by a newer version. Every parcel type
// in use has decimal versions.
//
// Thread contract: stateless after construction; any thread.

#ifndef SYNCER_CORE_STORE_PARCEL_TYPE_H_
#define SYNCER_CORE_STORE_PARCEL_TYPE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace syncer {

enum Parcel_Type : int;

class ParcelType {
 public:
  virtual ~ParcelType() = default;

  virtual bool VersionLessThan(const std::string& a,
                               const std::string& b) const = 0;

  // The behaviour of a known parcel type; null for any other value.
  static std::unique_ptr<ParcelType> Get(Parcel_Type type);
};

class ParcelTypeImpl : public ParcelType {
 public:
  enum VersionType : int32_t {
    // Versions are unsigned decimal numbers without leading zeros.
    DECIMAL = 1,
  };

  // Any value other than DECIMAL compares versions as plain text.
  explicit ParcelTypeImpl(int32_t version_type) : version_type_(version_type) {}

  bool VersionLessThan(const std::string& a,
                       const std::string& b) const override;

 private:
  const int32_t version_type_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PARCEL_TYPE_H_
