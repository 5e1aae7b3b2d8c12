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

// Sends the account to the update endpoint and reads the trimmed answer. Never fails:
// every outcome, a failed request included, is an UpdateResult. Blocks for at most
// about the exchange limit. Safe to call from several threads at once.
[[nodiscard]] UpdateResult doUpdate(const Config& config);

} // namespace velmora
