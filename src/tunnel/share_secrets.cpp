/*
 * Keeps one random secret per share code in a JSON file shaped as {code: {secret: hex, at:
 * seconds}}. forCode reads the file under a process-wide mutex and keeps only well-formed entries
 * younger than keepSeconds. It then returns the kept secret for the code, or draws a new one, adds
 * it, and writes the whole map to a temporary file that is renamed over the old one. A failure to
 * store only logs a warning, and the new secret is still returned.
 */
#include "tunnel/share_secrets.h"

#include "protocol/log.h"
#include "protocol/tunnel_messages.h"
#include "tunnel/secure_random.h"
#include "tunnel/user_state_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace ventra {

namespace {

// Entries whose at lies more than 36 hours before now are dropped on the next read.
constexpr std::int64_t keepSeconds = 36 * 3600;
constexpr std::size_t maxEntries = 256;

// The share and the receiving session read, change and write the same file: one at a time, or
// one's new entry is lost to the other's write of what it read before.
std::mutex fileLock;

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Two lowercase digits per byte, high nibble first.
std::string hex(const std::string &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Inverse of hex for the lowercase text that isHexText admits; a trailing odd character would be
// ignored.
std::string unhex(const std::string &text)
{
    std::string out;
    auto value = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>((value(text[i]) << 4) | value(text[i + 1]));
    return out;
}

// Only a secret of exactly shareSecretSize bytes, written in lowercase hex, is kept; anything else
// is treated as absent.
bool isHexText(const std::string &s)
{
    return s.size() == 2 * shareSecretSize && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // Throws rather than return the zero-filled string when the generator fails.
    if (!fillRandom(out.data(), count))
        throw std::runtime_error("no random bytes");
    return out;
}

ShareSecrets::ShareSecrets(std::filesystem::path file)
    : _file(std::move(file))
{ }

std::filesystem::path ShareSecrets::defaultFile()
{
    const std::filesystem::path dir = userStateDir();
    return dir.empty() ? dir : dir / "ventra-shares.json";
}

std::string ShareSecrets::forCode(const std::string &shareCode)
{
    const std::int64_t now = nowSeconds();
    nlohmann::json kept = nlohmann::json::object();
    if (_file.empty()) {
        logWarn({"no folder to keep share secrets in; a resumed share gets a new public link"});
        return randomBytes(shareSecretSize);
    }
    std::lock_guard guard(fileLock);
    {
        // A missing or unreadable file reads as empty text, which fails to parse and leaves kept
        // empty.
        std::ifstream in(_file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto stored = nlohmann::json::parse(text.str(), nullptr, false);
        if (!stored.is_discarded() && stored.is_object()) {
            for (const auto &[code, entry] : stored.items()) {
                if (!entry.is_object() || !entry.contains("secret") || !entry.contains("at")
                    || !entry["secret"].is_string() || !entry["at"].is_number_integer())
                    continue;
                const auto at = entry["at"].get<std::int64_t>();
                if (now - at > keepSeconds || !isHexText(entry["secret"].get<std::string>()))
                    continue;
                kept[code] = entry;
            }
        }
    }
    // The stored entry is returned as is; its at is not refreshed, so the secret still expires
    // keepSeconds after it was first made.
    if (kept.contains(shareCode))
        return unhex(kept[shareCode]["secret"].get<std::string>());

    std::string secret = randomBytes(shareSecretSize);
    // nlohmann's default object is ordered by key, so begin() is the code that sorts first;
    // entries are dropped until the new code fits within maxEntries.
    while (kept.size() >= maxEntries)
        kept.erase(kept.begin());
    kept[shareCode] = {{"secret", hex(secret)}, {"at", now}};
    std::error_code ec;
    // Errors land in ec and are not checked here; a missing folder shows up as the open failure
    // below.
    std::filesystem::create_directories(_file.parent_path(), ec);
    const std::filesystem::path temp = _file.string() + ".tmp";
    const auto unsaved = [&temp] {
        logWarn({"cannot save share secrets in ", temp.string(), "; a resumed share gets a new public link"});
    };
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            unsaved();
            return secret;
        }
        // Only the user may read it: the secret is what owns the public link.
        std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
        out << kept.dump();
        if (!out.flush()) {
            unsaved();
            return secret;
        }
    }
    // rename puts the fully written map in place in one step, so the file itself never holds a
    // partial write.
    std::filesystem::rename(temp, _file, ec);
    if (ec)
        unsaved();
    return secret;
}

} // namespace ventra
