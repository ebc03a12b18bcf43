#include "cocoa/Core/ns_strings.h"

#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

std::string_view NSStrings::FromStdStringNoCopy(const std::string& bytes) {
  if (syncer::IsValidUtf8(bytes)) return bytes;
  LOG(ERROR) << "Could not decode string: " << bytes.size() << " bytes";
  return std::string_view();
}
