// The exchange with the update endpoint, over the HTTPS client.
#include "build_config.h"
#include "https.h"
#include "text.h"
#include "updater.h"

namespace velmora {

UpdateResult updateAt(const std::string& address) {
    UpdateResult result;
    result.code = std::string(kNetworkErrorCode); // unless an answer arrives
    try {
        const https::Client client; // the exchange limit and the handshake limit
        if (auto response = client.get(address); response.ok()) {
            // A read that breaks off leaves the bytes that came before it as the body;
            // the status code and the headers play no part. The body closes here.
            result.code = std::string(text::trimSpace(response.value->readToEnd()));
        }
        // Why a request failed is of no use to the user and is not kept.
    } catch (...) {
        // Out of memory: reported as a failed request rather than let it escape.
        result.code = std::string(kNetworkErrorCode);
    }
    result.at = localNow();
    result.ok = result.code == "ok01";
    return result;
}

UpdateResult doUpdate(const Config& config) {
    return updateAt(updateAddress(build::updateURL, config));
}

} // namespace velmora
