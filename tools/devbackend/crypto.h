#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Randomness and hashing for the local backend, all from OpenSSL. Every function throws
// std::runtime_error when OpenSSL fails; none of them falls back to a weaker source.
namespace zarn::devbackend {

std::string randomHex(std::size_t bytes);
// `count` characters drawn uniformly from `alphabet` (at most 256 characters long).
std::string randomFrom(std::string_view alphabet, std::size_t count);

std::string sha256Hex(std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);
// PBKDF2-HMAC-SHA256 with a 32-byte result, as hex.
std::string pbkdf2Hex(std::string_view password, std::string_view salt, int iterations);

// Compares without an early exit, so the time taken says nothing about where two secrets differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

} // namespace zarn::devbackend
