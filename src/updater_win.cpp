// The exchange with the update endpoint, over the HTTPS client.
#include "build_config.h"
#include "https.h"
#include "text.h"
#include "updater.h"

namespace velmora {

UpdateResult updateAt(const std::string& address) {
    UpdateResult result;
    try {
        const https::Client client; // the exchange limit and the handshake limit
        auto response = client.get(address);
        if (!response.ok()) {
            // Why it failed is of no use to the user and is not kept.
            result.at = localNow();
            result.code = std::string(kNetworkErrorCode);
            return result;
        }
        // A read that breaks off leaves the bytes that came before it as the body;
        // the status code and the headers play no part.
        const https::Body body = response.value->readToEnd();
        result.code = std::string(text::trimSpace(body.bytes));
        result.at = localNow();
        result.ok = result.code == "ok01";
        response.value->close();
    } catch (...) {
        // Out of memory: report it as a failed request rather than let it escape.
        result.ok = false;
        result.code = std::string(kNetworkErrorCode);
        result.at = localNow();
    }
    return result;
}

UpdateResult doUpdate(const Config& config) {
    return updateAt(updateAddress(build::updateURL, config));
}

} // namespace velmora
