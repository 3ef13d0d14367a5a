#pragma once
// The results share link: the message form-encoded as UTF-8, with the message's
// own "%20" sequences kept single-escaped.
#include <string>

namespace kel::game {

// The share host is a setting ("share_host"); this is its value when unset.
inline constexpr const char* kDefaultShareHost = "https://twitter.com";

std::string form_url_encode(const std::string& utf8);
// The message as it goes into the query: encoded, then "%2520" back to "%20".
std::string share_message_query(const std::string& message);
// host + "/intent/tweet?text=" + message + "&amp;lang=" + "en".
std::string share_url(const std::string& host, const std::string& encoded_message);

}  // namespace kel::game
