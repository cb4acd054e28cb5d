/*
 * Joins the build's product code and server URL with the caller's version.
 */
#include "client/client_config.h"

namespace xh {

ClientConfig builtInClientConfig(const std::string& currentVersion) {
    return ClientConfig{XH_PRODUCT_CODE, XH_SERVER_URL, currentVersion};
}

}  // namespace xh
