// What a link into the program asks to open, as DruxUrl reads it: an object
// by id (inside a document when `root_id` is set), the chat or folder a
// vanity slug names, an in-app location, or nothing of the program's.
//
// An empty text means none.
//
// Thread contract: a value.

#ifndef DESKTOP_MAC_DESKTOP_CORE_PARSED_DRUX_URL_H_
#define DESKTOP_MAC_DESKTOP_CORE_PARSED_DRUX_URL_H_

#include <cstdint>
#include <string>
#include <utility>

struct ParsedDruxUrl {
  enum Action : int {
    kOpenObject = 0,     // identifier, maybe root_id
    kOpenChat = 1,       // identifier: the thread of a chat slug
    kOpenFolder = 2,     // identifier: the folder of a folder slug
    kOpenLocation = 3,   // location
    kOpenElsewhere = 4,  // not a link of the program
  };

  // Facts about the form of the link, as bits of `options`.
  enum Option : uint32_t {
    // An app link of a thread and one of its messages, or a chat slug.
    kThreadOption = 1,
    // An app link of a bare 11- or 12-character id.
    kAppSchemeIdOption = 2,
    // A web link whose "template" query value is not empty.
    kTemplateOption = 4,
  };

  static constexpr char kDruxUrlSource[] = "drux-url";
  static constexpr char kVanityUrlSource[] = "vanity-url";

  // What a builder does not take stays empty, `options` 0 and `source`
  // kDruxUrlSource.
  static ParsedDruxUrl WithAction(Action action) {
    ParsedDruxUrl parsed;
    parsed.action = action;
    return parsed;
  }
  static ParsedDruxUrl WithIdentifier(Action action, std::string identifier,
                                      uint32_t options = 0,
                                      std::string source = kDruxUrlSource) {
    ParsedDruxUrl parsed = WithAction(action);
    parsed.identifier = std::move(identifier);
    parsed.options = options;
    parsed.source = std::move(source);
    return parsed;
  }
  static ParsedDruxUrl WithIdentifierInRoot(Action action,
                                            std::string identifier,
                                            std::string root_id,
                                            uint32_t options) {
    ParsedDruxUrl parsed =
        WithIdentifier(action, std::move(identifier), options);
    parsed.root_id = std::move(root_id);
    return parsed;
  }
  static ParsedDruxUrl WithLocation(Action action, std::string location) {
    ParsedDruxUrl parsed = WithAction(action);
    parsed.location = std::move(location);
    return parsed;
  }

  Action action = kOpenElsewhere;
  // An object id, a 12-character secret path, or a thread or folder id.
  std::string identifier;
  // The secret path of the document that holds `identifier`.
  std::string root_id;
  std::string location;
  std::string source = kDruxUrlSource;
  uint32_t options = 0;

  bool operator==(const ParsedDruxUrl&) const = default;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_PARSED_DRUX_URL_H_
