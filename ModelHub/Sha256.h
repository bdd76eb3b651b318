#pragma once

// SHA-256 (FIPS 180-4), for checking downloads against the digest a hub listing publishes.
// The engines may not use Qt's hash and no listed library offers one, so it lives here.
// Not thread-safe per object; separate objects may be used on separate threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace modelhub {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest as 64 lowercase hex characters. The object is spent afterwards.
    std::string hexDigest();

    // The digest of a whole file, or std::nullopt when it cannot be read (or `stop` fires).
    static std::optional<std::string> ofFile(const std::filesystem::path& path,
                                             std::stop_token stop = {});

private:
    void block(const std::uint8_t* data);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace modelhub
