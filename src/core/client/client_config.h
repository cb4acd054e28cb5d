#pragma once
#include <string>

namespace xh {

// The vendor service's fixed settings, copied into the client at start-up.
struct ClientConfig {
    std::string productCode;     // sent in request bodies ("kv")
    std::string serverURL;       // prefix of every request URL, an https origin
    std::string currentVersion;  // sent with the update check; decides the channel
};

// The build's settings with the given application version.
ClientConfig builtInClientConfig(const std::string& currentVersion);

}  // namespace xh
