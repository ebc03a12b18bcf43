/*
 * Versions are compared as text, with a length check first for decimal ones. For "9" and "10" the
 * sizes 1 and 2 decide, so "9" is less; plain text order would put "10" first. Equal versions are
 * not less either way.
 */
#include "syncer/core/store/parcel_type.h"

#include "syncer.pb.h"

namespace syncer {

std::unique_ptr<ParcelType> ParcelType::Get(Parcel_Type type) {
  switch (type) {
    case Parcel_Type_THUMBNAIL:
    case Parcel_Type_ELEMENT_RESOURCE_MANIFEST:
    case Parcel_Type_ORRIMANTLE_RECORD_DESCRIBE:
    case Parcel_Type_ORRIMANTLE_MESSAGE_DATA:
      return std::make_unique<ParcelTypeImpl>(ParcelTypeImpl::DECIMAL);
  }
  return nullptr;
}

bool ParcelTypeImpl::VersionLessThan(const std::string& a,
                                     const std::string& b) const {
  // Without leading zeros, a shorter decimal number is the smaller one.
  if (version_type_ == DECIMAL && a.size() != b.size()) {
    return a.size() < b.size();
  }
  return a < b;
}

}  // namespace syncer
