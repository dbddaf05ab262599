#include "service/address_scrambler.h"

#include <QUtf8StringView>
#include <cstdint>

namespace tessellor::service {

namespace {

// The key stream: a linear congruential generator, stirred with every scrambled byte so that
// equal bytes at different places do not show as equal pairs.
class KeyStream {
public:
    unsigned char next() {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<unsigned char>(m_state >> 24);
    }
    void stir(unsigned char scrambled) { m_state ^= scrambled; }

private:
    std::uint32_t m_state = 0x2F6B1D53u;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string obscureAddress(const std::string& address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    KeyStream keys;
    std::string stored;
    stored.reserve(address.size() * 2);
    for (const char c : address) {
        const auto scrambled =
            static_cast<unsigned char>(static_cast<unsigned char>(c) ^ keys.next());
        keys.stir(scrambled);
        stored += kHex[scrambled >> 4];
        stored += kHex[scrambled & 0x0F];
    }
    return stored;
}

std::string revealAddress(const std::string& stored) {
    if (stored.size() % 2 != 0)
        return {};
    KeyStream keys;
    std::string address;
    address.reserve(stored.size() / 2);
    for (std::size_t i = 0; i < stored.size(); i += 2) {
        const int high = hexValue(stored[i]);
        const int low = hexValue(stored[i + 1]);
        if (high < 0 || low < 0)
            return {};
        const auto scrambled = static_cast<unsigned char>(high * 16 + low);
        address += static_cast<char>(scrambled ^ keys.next());
        keys.stir(scrambled);
    }
    if (!QUtf8StringView(address).isValidUtf8())
        return {};
    return address;
}

}  // namespace tessellor::service
