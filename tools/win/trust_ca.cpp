// trust_ca.exe FILE: adds a CA certificate (DER, or PEM "-----BEGIN CERTIFICATE-----")
// to the current user's Root store, so that WinHTTP in this prefix trusts it. For the
// test rigs; exits 0 on success.
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <wincrypt.h>

#include "fs.h"
#include "text_win.h"

#include <cstdio>
#include <string>
#include <vector>

// Brings both input forms to DER, so that one store call serves them. A wrong command line exits
// with 2, a later failure with 1.
int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fputs("usage: trust_ca FILE (DER or PEM)\n", stderr);
        return 2;
    }
    // The path is copied out here because argv is freed next.
    const std::string path = velmora::text::narrow(argv[1]);
    ::LocalFree(argv);
    auto file = velmora::fs::readFile(path, 1 << 20); // a certificate is a few KiB
    if (!file.ok()) {
        std::fprintf(stderr, "trust_ca: cannot read %s (%lu)\n", path.c_str(),
                     static_cast<unsigned long>(file.error->code));
        return 1;
    }
    std::vector<BYTE> der(file.value->begin(), file.value->end());
    // The marker may stand anywhere, so text ahead of it doesn't matter. Without it the bytes stay
    // as read, and malformed ones are refused only when the store is asked to take them.
    if (file.value->find("-----BEGIN") != std::string::npos) {
        DWORD size = 0;
        // With no output buffer this call only reports the size needed; the length 0 means that
        // the text ends at its NUL.
        if (!::CryptStringToBinaryA(file.value->c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr,
                                    &size, nullptr, nullptr)) {
            std::fputs("trust_ca: not a PEM certificate\n", stderr);
            return 1;
        }
        der.assign(size, 0);
        if (!::CryptStringToBinaryA(file.value->c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(),
                                    &size, nullptr, nullptr)) {
            std::fputs("trust_ca: not a PEM certificate\n", stderr);
            return 1;
        }
        der.resize(size);
    }
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        std::fprintf(stderr, "trust_ca: cannot open the Root store (%lu)\n", ::GetLastError());
        return 1;
    }
    // Replacing an existing copy lets a repeated run with the same certificate succeed.
    const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()),
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    // Saved before the store is closed, since that call may change the thread's last error.
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "trust_ca: cannot add the certificate (%lu)\n", error);
        return 1;
    }
    return 0;
}
