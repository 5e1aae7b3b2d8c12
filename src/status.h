// The words for an update's outcome in the status line and the tooltip.
#pragma once

#include "menu_item.h"
#include "update_result.h"

#include <string>
#include <string_view>

namespace velmora {

// Status-line texts set outside updateMenu.
inline constexpr std::string_view kUpdatingText = "Atualizando...";
inline constexpr std::string_view kNoValidConfigText = "Sem configuracao valida";

// "HH:MM:SS", 24-hour, two digits each.
[[nodiscard]] std::string timeText(LocalTime t);

struct StatusTexts {
    std::string statusLine;
    std::string tooltip;
};

// The two texts for one result. The code and the message are copied as they are: a
// "%" in them is just a character, and nothing is shortened.
[[nodiscard]] StatusTexts statusTexts(const UpdateResult& result);

// Writes the status line (the title of mStatus), then the tooltip, once each.
void updateMenu(MenuItem mStatus, const UpdateResult& result);

} // namespace velmora
