#include "desktop/mac/Desktop/WebView/open_panel_types.h"

#include "syncer/core/base/log.h"

const std::vector<std::string>& OpenPanelTypes::ImageTypes() {
  static const std::vector<std::string>* const kTypes = new std::vector<std::string>{
      "png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "ico", "webp", "svg", "heic"};
  return *kTypes;
}

const std::vector<std::string>& OpenPanelTypes::VideoTypes() {
  static const std::vector<std::string>* const kTypes = new std::vector<std::string>{
      "asf", "avi", "dv", "flv", "m4v", "mov", "mp4", "mpeg", "mpg", "ts", "vfw", "webm", "wmv"};
  return *kTypes;
}

std::vector<std::string> OpenPanelTypes::AllowedTypes(const std::vector<std::string>& accepted) {
  std::vector<std::string> allowed;
  for (const std::string& type : accepted) {
    if (type == "image/*") {
      allowed.insert(allowed.end(), ImageTypes().begin(), ImageTypes().end());
    } else if (type == "video/*") {
      allowed.insert(allowed.end(), VideoTypes().begin(), VideoTypes().end());
    } else if (type.size() > 1 && type[0] == '.') {
      allowed.push_back(type.substr(1));
    } else {
      // The page's own text: its length only.
      LOG(WARN) << "Unexpected accept type of " << type.size() << " bytes, ignoring.";
    }
  }
  return allowed;
}
