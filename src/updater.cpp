/*
 * Turns the code of an exchange into the Portuguese sentence shown for it, and builds the address
 * that carries an account to the update service. updateAddress passes both account values through
 * percentEncode, so that an '&', '=' or '#' inside one cannot end its parameter early. Nothing
 * here keeps state or touches the network.
 */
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

std::string percentEncode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // A plain char may be signed, and a negative value would index hex out of range. As an
        // unsigned byte, 0xE7 splits into 14 and 7 and goes out as "%E7".
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

std::string updateAddress(std::string_view endpoint, const Config& config) {
    std::string address(endpoint);
    address += "?I=";
    address += percentEncode(config.ID);
    address += "&V=";
    address += percentEncode(config.Senha);
    return address;
}

} // namespace velmora
