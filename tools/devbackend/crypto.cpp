/*
 * Turns raw bytes from OpenSSL into printable text. Random data is drawn through fillRandom, and
 * each digest, MAC and derived key leaves through toHex as lowercase hex, two characters per byte.
 * The functions keep no state of their own, so they can be called in any order.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace zarn::devbackend {

namespace {

std::string toHex(const unsigned char *data, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

void fillRandom(unsigned char *data, std::size_t size)
{
    if (RAND_bytes(data, static_cast<int>(size)) != 1)
        throw std::runtime_error("the system's random source failed");
}

} // namespace

std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    fillRandom(buffer.data(), buffer.size());
    return toHex(buffer.data(), buffer.size());
}

std::string randomFrom(std::string_view alphabet, std::size_t count)
{
    // An empty alphabet would divide by zero below, and one above 256 characters would have
    // entries that a single byte cannot reach.
    if (alphabet.empty() || alphabet.size() > 256)
        throw std::invalid_argument("alphabet must hold 1 to 256 characters");
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that every
    // character is equally likely.
    const unsigned limit = 256 - (256 % alphabet.size());
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        unsigned char byte = 0;
        fillRandom(&byte, 1);
        // With 10 characters the limit is 250: byte 249 picks index 9, while 250 to 255 are
        // dropped and the loop draws again. With 256 characters the limit is 256 and no byte is
        // dropped.
        if (byte < limit)
            out.push_back(alphabet[byte % alphabet.size()]);
    }
    return out;
}

std::string sha256Hex(std::string_view data)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return toHex(digest.data(), size);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data)
{
    // Sized for OpenSSL's largest digest; only the `size` bytes that HMAC reports, 32 for SHA-256,
    // go into the hex.
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac.data(), &size))
        throw std::runtime_error("HMAC-SHA256 failed");
    return toHex(mac.data(), size);
}

std::string pbkdf2Hex(std::string_view password, std::string_view salt, int iterations)
{
    std::array<unsigned char, 32> key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return toHex(key.data(), key.size());
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must end
    // here. This early return reveals only that the lengths differ.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace zarn::devbackend
