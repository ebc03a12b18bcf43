// An absolute URL split into its parts (RFC 3986), in place of the
// platform's URL class: the shell reads and rewrites URLs through it.
//
// Parsing checks the shape only: a scheme, then the parts; spaces and
// control characters are refused. The parts keep their percent escapes.
//
// Thread contract: a value type; no shared state.

#ifndef PLATFORM_URL_H_
#define PLATFORM_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
 public:
  static std::optional<Url> Parse(std::string_view spec);

  // The URL as text, put back together from its parts.
  std::string spec() const;

  const std::string& scheme() const { return scheme_; }  // lower case
  bool has_authority() const { return has_authority_; }
  const std::optional<std::string>& user_info() const { return user_info_; }
  const std::string& host() const { return host_; }
  const std::optional<std::string>& port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // False, changing nothing, when the URL has no authority.
  bool set_host(std::string host);
  // False, changing nothing, when the path does not fit the URL: with an
  // authority it must be empty or start with "/".
  bool set_path(std::string path);

 private:
  Url() = default;

  std::string scheme_;
  bool has_authority_ = false;
  std::optional<std::string> user_info_;
  std::string host_;
  std::optional<std::string> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform

#endif  // PLATFORM_URL_H_
