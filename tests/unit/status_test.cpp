/*
 * Checks how an update result becomes the text a user sees. A clock time is formatted first,
 * statusTexts then builds a status line and a tooltip from it, and updateMenu sends both to the
 * tray. The first two steps are compared as plain strings, while the last runs against a recording
 * tray, so the order of its writes can be checked too.
 */
#include "status.h"

#include "recording_tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::LocalTime;
using velmora::MenuItem;
using velmora::statusTexts;
using velmora::timeText;
using velmora::updateMenu;
using velmora::UpdateResult;
using velmora::test::RecordingTray;

namespace {

// Every failure row expects this same tooltip, with neither code nor time; those details appear in
// the status line alone.
const std::string kFailureTooltip = "Velmora \u2014 Erro na atualizacao";
constexpr LocalTime k140509{14, 5, 9};

// The row with second 60 expects the fields printed as given: 23:59:60 does not roll over to
// 00:00:00.
TEST(TimeText, TwoDigitsEachWithLeadingZeros) {
    const struct {
        LocalTime at;
        const char* text;
    } cases[] = {
        {{14, 5, 9}, "14:05:09"}, {{9, 5, 3}, "09:05:03"},    {{23, 59, 59}, "23:59:59"},
        {{0, 0, 0}, "00:00:00"},  {{8, 0, 0}, "08:00:00"},    {{0, 9, 10}, "00:09:10"},
        {{12, 0, 1}, "12:00:01"}, {{23, 59, 60}, "23:59:60"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeText(c.at), c.text);
    }
}

// A failed result's line is the prefix "Erro: ", the message for the code, then the time in
// brackets. Some messages begin with "Erro: " themselves, so er03 is expected to show it twice,
// while err_rede shows it once. Codes match by exact case: ER01 falls to the unknown-response text
// although er01 has a message of its own.
TEST(StatusTexts, WorkedResults) {
    const struct {
        bool ok;
        std::string code;
        LocalTime at;
        std::string statusLine;
        std::string tooltip;
    } cases[] = {
        {true, "ok01", k140509, "IP atualizado as 14:05:09",
         "Velmora \u2014 IP atualizado as 14:05:09"},
        {false, "er03", k140509, "Erro: Erro: ID ou senha incorretos (14:05:09)", kFailureTooltip},
        {false, "er01", k140509, "Erro: Erro: parâmetros inválidos (14:05:09)", kFailureTooltip},
        {false, "er04", k140509, "Erro: Erro: IP inválido (14:05:09)", kFailureTooltip},
        {false, "er05", k140509, "Erro: Erro no servidor. Tente novamente. (14:05:09)",
         kFailureTooltip},
        {false, "er06", k140509, "Erro: Erro no servidor. Tente novamente. (14:05:09)",
         kFailureTooltip},
        {false,
         "err_rede",
         {8, 0, 0},
         "Erro: Sem conexão com o servidor (08:00:00)",
         kFailureTooltip},
        {false, "er02", k140509, "Erro: Resposta desconhecida: er02 (14:05:09)", kFailureTooltip},
        {false, "ER01", k140509, "Erro: Resposta desconhecida: ER01 (14:05:09)", kFailureTooltip},
        {false, "", k140509, "Erro: Resposta desconhecida:  (14:05:09)", kFailureTooltip},
        // The texts follow `ok`, not the code.
        {false, "ok01", k140509, "Erro: Resposta desconhecida: ok01 (14:05:09)", kFailureTooltip},
        // Plain substitution: format characters in a code are just characters.
        {false, "50%s%d%%", k140509, "Erro: Resposta desconhecida: 50%s%d%% (14:05:09)",
         kFailureTooltip},
        {false,
         std::string("a\0b", 3),
         {0, 0, 0},
         "Erro: Resposta desconhecida: " + std::string("a\0b", 3) + " (00:00:00)",
         kFailureTooltip},
    };
    for (const auto& c : cases) {
        // Both expectations below share this trace, so a failure in either one tells which code
        // was being tried.
        SCOPED_TRACE("code \"" + c.code + "\"");
        const auto texts = statusTexts(UpdateResult{c.ok, c.code, c.at});
        EXPECT_EQ(texts.statusLine, c.statusLine);
        EXPECT_EQ(texts.tooltip, c.tooltip);
    }
}

// The code here is a whole page of over 200,000 bytes with percent signs and multi-byte
// characters. A fixed-size buffer, a shortened text or a pass through a format function would each
// change the line and fail the comparison.
TEST(StatusTexts, VeryLongCodeStandsWhole) {
    std::string page = "<!DOCTYPE html><html><body>";
    while (page.size() < 200'000) {
        page += "<p>100% indispon\xC3\xADvel \xE2\x80\x94 tente %s mais tarde</p>\n";
    }
    page += "</body></html>";
    const auto texts = statusTexts(UpdateResult{false, page, {23, 59, 59}});
    EXPECT_EQ(texts.statusLine, "Erro: Resposta desconhecida: " + page + " (23:59:59)");
    EXPECT_EQ(texts.tooltip, kFailureTooltip);
}

// A success, a failure and another success go to one menu item, so each update must replace both
// texts left by the one before.
TEST(UpdateMenu, WritesStatusLineThenTooltipOnceEach) {
    using W = RecordingTray::Write;
    using K = RecordingTray::Kind;
    // The item comes from this tray, so what updateMenu writes through it lands in the log read at
    // the end. Title writes carry the item's id, and tooltip writes carry 0.
    RecordingTray tray;
    const MenuItem mStatus = tray.item();
    const int id = mStatus.id;

    updateMenu(mStatus, UpdateResult{true, "ok01", {9, 5, 3}});
    updateMenu(mStatus, UpdateResult{false, "er03", {10, 0, 0}});
    updateMenu(mStatus, UpdateResult{true, "ok01", {10, 0, 1}});

    const std::vector<W> expected = {
        {K::title, id, "IP atualizado as 09:05:03", {}},
        {K::tooltip, 0, "Velmora \u2014 IP atualizado as 09:05:03", {}},
        {K::title, id, "Erro: Erro: ID ou senha incorretos (10:00:00)", {}},
        {K::tooltip, 0, kFailureTooltip, {}},
        {K::title, id, "IP atualizado as 10:00:01", {}},
        {K::tooltip, 0, "Velmora \u2014 IP atualizado as 10:00:01", {}},
    };
    // Comparing the whole log also catches a write that is extra, missing or out of order, which a
    // look at the final texts would miss.
    EXPECT_EQ(tray.writes(), expected);
}

} // namespace
