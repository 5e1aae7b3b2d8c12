/*
 * Turns an update's outcome into two Portuguese texts and hands them to the tray, status line
 * first.
 */
#include "status.h"

#include "tray.h"
#include "updater.h"

namespace velmora {

namespace {

void appendTwoDigits(std::string& out, int value) {
    // The remainder keeps one digit per place: 7 gives 07, and 123 would give 23.
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace

std::string timeText(LocalTime t) {
    std::string out;
    out.reserve(8);
    appendTwoDigits(out, t.hour);
    out += ':';
    appendTwoDigits(out, t.minute);
    out += ':';
    appendTwoDigits(out, t.second);
    return out;
}

StatusTexts statusTexts(const UpdateResult& result) {
    const std::string time = timeText(result.at);
    if (result.ok) {
        return {"IP atualizado as " + time, "Velmora \u2014 IP atualizado as " + time};
    }
    // Only the status line carries the code's message and the time; the failure tooltip stays
    // general.
    return {"Erro: " + codeMessage(result.code) + " (" + time + ")",
            "Velmora \u2014 Erro na atualizacao"};
}

void updateMenu(MenuItem mStatus, const UpdateResult& result) {
    const StatusTexts texts = statusTexts(result);
    tray::setTitle(mStatus, texts.statusLine);
    tray::setTooltip(texts.tooltip);
}

} // namespace velmora
