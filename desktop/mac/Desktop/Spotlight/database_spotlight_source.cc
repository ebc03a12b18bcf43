/*
 * Answers the indexer's reads by asking the delegate on each call, so no database pointer is kept
 * in between. A null database and a failed load look the same to the caller: no value.
 */
#include "desktop/mac/Desktop/Spotlight/database_spotlight_source.h"

#include "desktop/mac/Desktop/Core/spotlight_indexer.h"
#include "syncer.pb.h"
#include "syncer/core/store/database.h"

bool DatabaseSpotlightSource::DebugEnabled() {
  return delegate_->SpotlightDebugEnabled();
}

std::optional<syncer::Document> DatabaseSpotlightSource::LoadDocument(
    const std::string& id) {
  syncer::Database* database = delegate_->SpotlightDatabase();
  syncer::Document document;
  if (database == nullptr ||
      !database->LoadObject(id, &document, /*follow_temp_ids=*/true)) {
    return std::nullopt;
  }
  return document;
}

std::optional<std::string> DatabaseSpotlightSource::ThumbnailData(
    const std::string& document_id) {
  syncer::Database* database = delegate_->SpotlightDatabase();
  syncer::Parcel parcel;
  if (database == nullptr ||
      !database->LoadParcel(syncer::Parcel::THUMBNAIL, document_id, &parcel)) {
    return std::nullopt;
  }
  // A stored but empty thumbnail comes back as an empty string, not as no value.
  return parcel.data();
}
