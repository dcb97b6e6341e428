#pragma once

// Schannel's client credentials, shared by every connection to a relay, and the check of a
// server's certificate against the Windows trust store with the host name.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
// after winsock2.h, which it would otherwise pull in the old winsock.h for
#include <windows.h>

#include <wincrypt.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include <string>

namespace ventra {

class SchannelCredentials
{
public:
    // TLS 1.2 and later, no client certificate, certificates checked by verify() rather than
    // inside Schannel so the test CA can take part.
    SchannelCredentials();
    ~SchannelCredentials();
    SchannelCredentials(const SchannelCredentials &) = delete;
    SchannelCredentials &operator=(const SchannelCredentials &) = delete;

    // Null when Schannel gave no credentials; status() says why.
    CredHandle *handle() { return _valid ? &_handle : nullptr; }
    SECURITY_STATUS status() const { return _status; }

    // 0 when the chain the server sent leads to a root Windows trusts (or the test CA) and the
    // certificate is for host; otherwise the error Windows gives (CERT_E_UNTRUSTEDROOT,
    // CERT_E_CN_NO_MATCH, CERT_E_EXPIRED, ...).
    DWORD verify(PCCERT_CONTEXT certificate, const std::wstring &host) const;

private:
    bool anchoredInTestRoots(PCCERT_CHAIN_CONTEXT chain) const;

    CredHandle _handle{};
    bool _valid = false;
    SECURITY_STATUS _status = 0;
    // Roots from VENTRA_TEST_CA_FILE, for tests only; null in a user's process.
    HCERTSTORE _testRoots = nullptr;
};

} // namespace ventra
