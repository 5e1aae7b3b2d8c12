#include "updater.h"

namespace velmora {

std::string codeMessage(std::string_view code) {
    struct Row {
        std::string_view code;
        std::string_view message;
    };
    static constexpr Row table[] = {
        {"er01", "Erro: parâmetros inválidos"},
        {"er03", "Erro: ID ou senha incorretos"},
        {"er04", "Erro: IP inválido"},
        {"er05", "Erro no servidor. Tente novamente."},
        {"er06", "Erro no servidor. Tente novamente."},
        {kNetworkErrorCode, "Sem conexão com o servidor"},
    };
    for (const Row& row : table) {
        if (row.code == code) {
            return std::string(row.message);
        }
    }
    return "Resposta desconhecida: " + std::string(code);
}

} // namespace velmora
