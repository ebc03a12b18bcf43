/*
 * Turns a list of arguments into the bytes and content type of a request body. Build chooses the
 * form: text arguments alone become a URL-encoded string, while a single data or URL argument
 * makes the whole body multipart. The multipart path appends part after part to one string,
 * reading files straight into it, and cuts the string back to the part's start when a file can't
 * be used. A file that fails is therefore logged and left out, and the body is still built from
 * the other arguments.
 */
#include "cocoa/Core/http_body.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/mime_types.h"
#include "cocoa/Core/redacted_url.h"
#include "cocoa/Core/url_coding.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"

namespace {

// Merges several lambdas into one callable, so that std::visit picks the lambda matching the type
// held by the argument's value.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang before 17 does not deduce aggregate bases without a guide.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Closes the file when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    // A negative descriptor stands for a failed open, with nothing to close.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice.
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// Appends the whole file to `out`; false, with `out` as it was, when it
// cannot be read.
bool AppendFile(int fd, std::string* out, int* error) {
  const size_t start = out->size();
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = EISDIR;
    return false;
  }
  // The size is a hint: the file may change while it is read.
  size_t capacity = static_cast<size_t>(info.st_size) + 1;
  // The string is grown first so that read can write into it directly; the unused tail is cut off
  // after the loop. The extra byte lets an unchanged file end without doubling: 10 bytes fill 10
  // of 11, and the next read returns 0.
  out->resize(start + capacity);
  size_t filled = 0;
  while (true) {
    // There must be room before each read: a read of zero bytes returns 0, which would pass for
    // the end of the file and truncate it.
    if (filled == capacity) {
      capacity *= 2;
      out->resize(start + capacity);
    }
    const ssize_t n = read(fd, out->data() + start + filled, capacity - filled);
    // A signal interrupted the call before any data arrived, so the same read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      out->resize(start);
      return false;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  out->resize(start + filled);
  return true;
}

// Trailing slashes are ignored: "/a/b/" gives "b". The path "/" gives an empty name. The result
// points into the argument and lives no longer than it.
std::string_view LastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DispositionLine(std::string_view name) {
  return "Content-Disposition: form-data; name=\"" +
         HTTPBody::EscapeQuoted(name) + "\"";
}

// Appends the part of a file URL; false when the argument yields none.
bool AppendFilePart(const HTTPArgument& argument, const platform::Url& url,
                    std::string* out) {
  if (url.scheme() != "file") {
    LOG(WARN) << "Will not upload non-file:/// URL " << RedactedUrl(url.spec());
    return false;
  }
  const std::optional<std::string> path = FileUrl::PathOf(url);
  const ScopedFd fd(path ? open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1);
  // Taken directly after open, before another call can change errno. When open succeeded the value
  // means nothing, and AppendFile sets it anew if reading fails.
  int error = path ? errno : ENOENT;
  const size_t start = out->size();
  if (fd.get() >= 0) {
    const std::string_view file_name = LastPathComponent(*path);
    *out += DispositionLine(argument.name) + "; filename=\"" +
            HTTPBody::EscapeQuoted(file_name) + "\"\r\nContent-Type: ";
    *out += MimeTypes::ForFileName(file_name);
    *out += "\r\n\r\n";
    if (AppendFile(fd.get(), out, &error)) return true;
    // AppendFile has removed only its own bytes; this also drops the part headers written above.
    out->resize(start);
  }
  // The path is the user's; the argument's name says enough.
  LOG(WARN) << "Could not read the file of argument " << argument.name << ": "
            << strerror(error);
  return false;
}

// An estimate used only to reserve memory: 256 bytes per argument for delimiter and headers, plus
// name and content. A file that can't be examined counts as nothing, and a wrong guess costs at
// most a reallocation or some spare room.
size_t ExpectedSize(const HTTPArguments& arguments) {
  size_t size = 256;
  for (const HTTPArgument& argument : arguments) {
    size += 256 + argument.name.size();
    std::visit(Overloaded{
                   [&](const std::string& text) { size += text.size(); },
                   [&](const HTTPArgument::Data& data) {
                     size += data.bytes.size();
                   },
                   [&](const platform::Url& url) {
                     const std::optional<std::string> path =
                         FileUrl::PathOf(url);
                     struct stat info;
                     if (path && stat(path->c_str(), &info) == 0) {
                       size += static_cast<size_t>(info.st_size);
                     }
                   },
               },
               argument.value);
  }
  return size;
}

HTTPBody BuildMultipart(const HTTPArguments& arguments,
                        std::string_view boundary) {
  HTTPBody body;
  body.content_type = "multipart/form-data; boundary=" + std::string(boundary);
  // Each delimiter begins with the line break that ends the preceding content, so contents are
  // appended without one of their own.
  const std::string delimiter = "\r\n--" + std::string(boundary) + "\r\n";
  std::string& out = body.bytes;
  out.reserve(ExpectedSize(arguments));
  out += "\r\n";
  for (const HTTPArgument& argument : arguments) {
    const size_t start = out.size();
    out += delimiter;
    const bool added = std::visit(
        Overloaded{
            [&](const std::string& text) {
              out += DispositionLine(argument.name) + "\r\n\r\n";
              out += text;
              return true;
            },
            [&](const HTTPArgument::Data& data) {
              out += DispositionLine(argument.name) +
                     "; filename=\"payload.pb\"\r\n"
                     "Content-Type: application/protobuf\r\n\r\n";
              out += data.bytes;
              return true;
            },
            [&](const platform::Url& url) {
              return AppendFilePart(argument, url, &out);
            },
        },
        argument.value);
    // Removes the delimiter too, so a skipped argument leaves no empty part. If all are skipped,
    // just the opening line break and the closing delimiter remain.
    if (!added) out.resize(start);
  }
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
  return body;
}

}  // namespace

HTTPArgument HTTPArgument::Text(std::string name, std::string text) {
  return {std::move(name), std::move(text)};
}

HTTPArgument HTTPArgument::Bytes(std::string name, std::string bytes) {
  return {std::move(name), Data{std::move(bytes)}};
}

HTTPArgument HTTPArgument::Url(std::string name, platform::Url url) {
  return {std::move(name), std::move(url)};
}

std::string HTTPBody::FormEncoded(const HTTPArguments& arguments) {
  std::string out;
  for (const HTTPArgument& argument : arguments) {
    const auto* text = std::get_if<std::string>(&argument.value);
    if (text == nullptr) continue;
    // Testing for an empty string is enough to find the first pair, since even an empty name with
    // empty text leaves "=" behind.
    if (!out.empty()) out += '&';
    out += URLCoding::URLEncode(argument.name);
    out += '=';
    out += URLCoding::URLEncode(*text);
  }
  return out;
}

// An empty list yields false, so Build then returns an empty form-encoded body.
bool HTTPBody::IsMultipart(const HTTPArguments& arguments) {
  for (const HTTPArgument& argument : arguments) {
    if (!std::holds_alternative<std::string>(argument.value)) return true;
  }
  return false;
}

HTTPBody HTTPBody::Build(const HTTPArguments& arguments,
                         std::string_view boundary) {
  if (IsMultipart(arguments)) return BuildMultipart(arguments, boundary);
  return {std::string(kFormType), FormEncoded(arguments)};
}

// Returns a random UUID in upper case: 32 hex digits and 4 hyphens, which with the terminating
// null fill the 37 characters of the buffer.
std::string HTTPBody::NewBoundary() {
  uint32_t words[4];
  for (uint32_t& word : words) word = syncer::rand_uint32();
  // Version 4, variant 1.
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;
  // Sets the top two bits to binary 10, so the fourth group starts with 8, 9, A or B: 0xFFFFFFFF
  // becomes 0xBFFFFFFF.
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;
  char text[37];
  snprintf(text, sizeof(text), "%08X-%04X-%04X-%04X-%04X%08X", words[0],
           words[1] >> 16, words[1] & 0xFFFFu, words[2] >> 16,
           words[2] & 0xFFFFu, words[3]);
  return text;
}

std::string HTTPBody::EscapeQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Dropping control bytes, CR and LF among them, keeps a name from ending its header line
    // early. Bytes from 0x80 up pass unchanged, so UTF-8 names survive.
    if (byte < 0x20 || byte == 0x7F) continue;
    // The backslash keeps a quote from closing the quoted value: a"b becomes a\"b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}
