#pragma once

#include <filesystem>
#include <string>

namespace ventra {

// The secret a share proves itself with to the relay, which derives the public code from it.
// A secret is kept per share code in a small file of the user's own, so a share the application
// resumes after a restart gets its public link back; entries go after a day and a half, past
// the longest a share can be resumed.
class ShareSecrets
{
public:
    explicit ShareSecrets(std::filesystem::path file);
    // The default file in the user's state folder; empty when there is none.
    static std::filesystem::path defaultFile();

    // The stored secret of the code, or a new one that is stored for it. Never fails: without a
    // usable file the secret just lasts for this run. Safe between threads of one process, not
    // between processes.
    std::string forCode(const std::string &shareCode);

private:
    std::filesystem::path _file;
};

// Cryptographically random bytes.
std::string randomBytes(std::size_t count);

} // namespace ventra
