#include "protocol/schannel_credentials_win.h"

#include "protocol/log.h"

#include <subauth.h> // UNICODE_STRING, which SCH_CREDENTIALS' TLS parameters use
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace ventra {

namespace {

// wininet.h's SECURITY_FLAG_IGNORE_UNKNOWN_CA, without the rest of WinINet.
constexpr DWORD ignoreUnknownCa = 0x00000100;

std::string hex(unsigned long code)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x00000000";
    for (int i = 9; i >= 2; --i, code >>= 4)
        out[static_cast<std::size_t>(i)] = digits[code & 0xf];
    return out;
}

// Every PEM certificate in the file; the file is the test's own, so a bad one is only logged.
HCERTSTORE loadTestRoots(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store)
        return nullptr;
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos)
            break;
        const auto length = static_cast<DWORD>(stop + end.size() - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(pem.data() + at, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                 nullptr)
            && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0) {
        logWarn({"VENTRA_TEST_CA_FILE ", path, " holds no certificate Windows can read"});
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

} // namespace

SchannelCredentials::SchannelCredentials()
{
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry{};
    // SCH_CREDENTIALS brings TLS 1.3 (Windows 10 1809 and later); older systems refuse it and
    // take SCHANNEL_CRED with TLS 1.2.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    wchar_t package[] = UNISP_NAME_W;
    _status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                        &_handle, &expiry);
    const char *form = "SCH_CREDENTIALS, TLS 1.2 and 1.3";
    if (_status != SEC_E_OK) {
        form = "SCHANNEL_CRED, TLS 1.2";
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.dwFlags = flags;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        _status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                            &_handle, &expiry);
    }
    _valid = _status == SEC_E_OK;
    if (!_valid)
        logWarn({"Schannel gave no TLS credentials: ", hex(static_cast<unsigned long>(_status))});
    else
        logDebug({"Schannel credentials: ", form});
    // Tests give a CA of their own; a shipped library trusts only the Windows store.
    if (const char *extra = std::getenv("VENTRA_TEST_CA_FILE"); extra && *extra)
        _testRoots = loadTestRoots(extra);
}

SchannelCredentials::~SchannelCredentials()
{
    if (_valid)
        FreeCredentialsHandle(&_handle);
    if (_testRoots)
        CertCloseStore(_testRoots, 0);
}

DWORD SchannelCredentials::verify(PCCERT_CONTEXT certificate, const std::wstring &host) const
{
    // The intermediates come from the server (the certificate's own store), the roots from
    // the Windows store. No fetching on this thread: a relay sends its whole chain, as it must
    // for OpenSSL too, and revocation is not checked, as Schannel's own default does not.
    HCERTSTORE extra = certificate->hCertStore;
    HCERTSTORE both = nullptr;
    if (_testRoots) {
        both = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (!both)
            return GetLastError();
        CertAddStoreToCollection(both, certificate->hCertStore, 0, 0);
        CertAddStoreToCollection(both, _testRoots, 0, 0);
        extra = both;
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    DWORD error = 0;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, extra, &para, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                                 nullptr, &chain)) {
        error = GetLastError();
    } else {
        // The chain must end at a root, and at a trusted one or the test CA, whatever the policy
        // below makes of it: wine's, for one, lets a chain that stops short pass.
        const DWORD trust = chain->TrustStatus.dwErrorStatus;
        const bool anchoredInTest = (trust & CERT_TRUST_IS_UNTRUSTED_ROOT) && anchoredInTestRoots(chain);
        if (trust & CERT_TRUST_IS_PARTIAL_CHAIN)
            error = static_cast<DWORD>(CERT_E_CHAINING);
        else if ((trust & CERT_TRUST_IS_UNTRUSTED_ROOT) && !anchoredInTest)
            error = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
        std::wstring name = host;
        HTTPSPolicyCallbackData ssl{};
        ssl.cbStruct = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = name.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        // The test CA is no Windows root: an unknown root is allowed only when it is that CA.
        if (anchoredInTest) {
            policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
            ssl.fdwChecks = ignoreUnknownCa;
        }
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (error == 0 && !CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
            error = GetLastError();
        else if (error == 0)
            error = status.dwError;
        CertFreeCertificateChain(chain);
    }
    if (both)
        CertCloseStore(both, 0);
    return error;
}

bool SchannelCredentials::anchoredInTestRoots(PCCERT_CHAIN_CONTEXT chain) const
{
    if (!_testRoots || chain->cChain == 0)
        return false;
    const CERT_SIMPLE_CHAIN *last = chain->rgpChain[chain->cChain - 1];
    if (last->cElement == 0)
        return false;
    PCCERT_CONTEXT top = last->rgpElement[last->cElement - 1]->pCertContext;
    PCCERT_CONTEXT found = CertFindCertificateInStore(_testRoots, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, top, nullptr);
    if (!found)
        return false;
    CertFreeCertificateContext(found);
    return true;
}

} // namespace ventra
