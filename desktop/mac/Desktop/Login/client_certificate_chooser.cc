/*
 * Finds usable PEM identities in the settings folder, offers them in a sheet and passes the choice
 * to a completion. RunSheetForWindow fills identities_ through ReadIdentities, and the panel's
 * callback turns the chosen index back into an entry of that list. Every ending, whether a choice,
 * a read error, a closing window or destruction, goes through Answer, which lets only the first
 * one reach the completion.
 */
#include "desktop/mac/Desktop/Login/client_certificate_chooser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "cocoa/Core/localization.h"
#include "cocoa/Core/localized_string.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kFolderName[] = "client-certificates";
constexpr char kExtension[] = ".pem";
// Identity files are small; anything larger is not one.
constexpr size_t kMaxFileBytes = 1 << 20;

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

// The text must be longer than the suffix, so a file named just ".pem" does not match and no
// identity gets an empty name.
bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads `name` inside the open folder without following a link; none, with
// a WARN line, for anything but a private regular file holding a
// certificate and a private key.
bool IsUsableIdentity(int folder_fd, const std::string& name) {
  // The file is opened first and then examined through its descriptor, so the type, mode and size
  // checks concern the same file that is read, even if the name is replaced meanwhile. A link
  // fails here because of O_NOFOLLOW.
  const int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    LOG(WARN) << "Client certificate " << name << " skipped: " << std::strerror(errno);
    return false;
  }
  struct stat info;
  std::string text;
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!usable) {
    LOG(WARN) << "Client certificate " << name << " skipped: not a regular file";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Any group or other permission bit is enough, not just read: 0640 leaves 040 and 0601 leaves
    // 001, and both are skipped.
    LOG(WARN) << "Client certificate " << name
              << " skipped: others may read it (make it mode 0600)";
    usable = false;
  } else if (static_cast<size_t>(info.st_size) > kMaxFileBytes) {
    LOG(WARN) << "Client certificate " << name << " skipped: too large";
    usable = false;
  } else {
    text.resize(static_cast<size_t>(info.st_size));
    // An empty file passes the length check with zero bytes and is then refused for lacking the
    // markers. The search is for marker text only; nothing is parsed. The key marker omits its
    // beginning, so "BEGIN RSA PRIVATE KEY" matches as well as "BEGIN PRIVATE KEY".
    const ssize_t read = pread(fd, text.data(), text.size(), 0);
    if (read != static_cast<ssize_t>(text.size())) {
      LOG(WARN) << "Client certificate " << name << " skipped: short read";
      usable = false;
    } else if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos ||
               text.find("PRIVATE KEY-----") == std::string::npos) {
      LOG(WARN) << "Client certificate " << name
                << " skipped: it needs a certificate and its private key";
      usable = false;
    }
  }
  close(fd);
  return usable;
}

}  // namespace

ClientCertificateChooser::ClientCertificateChooser(
    platform::ClientCertificateChallenge challenge, Completion completion)
    : challenge_(std::move(challenge)), completion_(std::move(completion)) {}

ClientCertificateChooser::~ClientCertificateChooser() {
  // The panel goes first, since its callback holds a bare pointer to this object.
  panel_.reset();
  Answer(std::nullopt);
}

std::string ClientCertificateChooser::IdentityFolder() {
  return platform::Platform::Current()->folders().config + "/" + kFolderName;
}

// Appends to `identities` without clearing it, and the final empty check looks at the whole
// vector, so callers pass an empty one.
int ClientCertificateChooser::ReadIdentities(const std::string& folder,
                                             std::vector<platform::Identity>* identities) {
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return errno;
  // On success the stream owns folder_fd and closedir closes it; on failure it must still be
  // closed here, after saving errno, which close may change.
  DIR* dir = fdopendir(folder_fd);
  if (dir == nullptr) {
    const int error = errno;
    close(folder_fd);
    return error;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to be zero beforehand.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (EndsWith(name, kExtension)) names.push_back(name);
  }
  // Saved at once, because the file checks below make calls that overwrite errno.
  const int list_error = errno;
  // readdir gives no particular order; sorting makes the list the same each time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (IsUsableIdentity(dirfd(dir), name)) {
      identities->push_back({name.substr(0, name.size() - std::strlen(kExtension)),
                             folder + "/" + name});
    }
  }
  closedir(dir);
  // A listing that broke off is reported as an error even when some identities were already
  // appended.
  if (list_error != 0) return list_error;
  return identities->empty() ? ENOENT : 0;
}

std::string ClientCertificateChooser::MessageForHost(const std::string& host) {
  if (host.empty()) return Translate("A site requires a client certificate.");
  return LocalizedString::ReplaceNamedPlaceholders(
      Translate("The site %(name)s requires a client certificate."), {{"name", host}});
}

void ClientCertificateChooser::RunSheetForWindow(platform::Window* window) {
  // Emptied so that a second run does not list the same identities twice.
  identities_.clear();
  if (const int error = ReadIdentities(IdentityFolder(), &identities_)) {
    LOG(WARN) << "Could not get identities, error was " << error;
    LOG(WARN) << "(error string: " << std::strerror(error) << ")";
    Answer(std::nullopt);
    return;
  }
  platform::IdentityRequest request;
  request.message = MessageForHost(challenge_.host) + "\n\n" +
                    Translate("A certificate is required to validate your identity. "
                              "Select a certificate, and then click Continue.");
  request.identities = identities_;
  panel_ = platform::Desktop::Current()->ChooseIdentity(
      request, window, [this](std::optional<size_t> chosen) {
        std::optional<platform::Identity> identity;
        // The index refers to the order of identities_, which must stay unchanged while the panel
        // is up. No choice, or an index past the end, answers none.
        if (chosen && *chosen < identities_.size()) identity = identities_[*chosen];
        Answer(std::move(identity));
      });
}

void ClientCertificateChooser::WindowWillClose(platform::Window* /*window*/) {
  panel_.reset();
  Answer(std::nullopt);
}

void ClientCertificateChooser::Answer(std::optional<platform::Identity> identity) {
  if (!completion_) return;
  // The completion is moved out and the member cleared before the call, so a nested Answer returns
  // early. No member is touched after the call, so the completion may destroy this chooser. The
  // explicit null is needed because a moved-from std::function has an unspecified value.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  completion(std::move(identity));
}
