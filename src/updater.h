// One exchange with the update service, and the words for its outcome.
#pragma once

#include "config.h"
#include "update_result.h"

#include <string>
#include <string_view>

namespace velmora {

// The code of a request that brought no answer. The service never answers it.
inline constexpr std::string_view kNetworkErrorCode = "err_rede";

// The sentence for the code of a failed exchange ("Resposta desconhecida: <code>" for a
// code the table does not know, the empty one included).
[[nodiscard]] std::string codeMessage(std::string_view code);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~), with
// upper-case hex digits, so that the service receives exactly these bytes.
[[nodiscard]] std::string percentEncode(std::string_view bytes);

// The address of one update: `endpoint` "?I=" ID "&V=" Senha, both values
// percent-encoded (values of unreserved characters only go out as they stand).
[[nodiscard]] std::string updateAddress(std::string_view endpoint, const Config& config);

// The exchange with the update endpoint at a full address: one GET, the body read to
// its end and trimmed, "err_rede" when the request fails. doUpdate is this with
// updateAddress(build::updateURL, config). Never fails; safe on several threads.
[[nodiscard]] UpdateResult updateAt(const std::string& address);

// Sends the account to the update endpoint and reads the trimmed answer. Never fails:
// every outcome, a failed request included, is an UpdateResult. Blocks for at most
// about the exchange limit. Safe to call from several threads at once.
[[nodiscard]] UpdateResult doUpdate(const Config& config);

} // namespace velmora
