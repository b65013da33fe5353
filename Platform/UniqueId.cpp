/*
 * Builds random version-4 ids from /dev/urandom bytes. Any bytes the device does not supply come
 * from a once-seeded mt19937_64 used under a lock.
 */
#include "UniqueId.h"

#include <fcntl.h>
#include <mutex>
#include <random>
#include <unistd.h>

namespace zel::platform {
namespace {
void randomBytes(uint8_t* out, size_t n)
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    if (fd >= 0) {
        while (got < n) {
            // Short reads loop; an error or a zero return ends reading, and the generator fills
            // the rest.
            ssize_t r = ::read(fd, out + got, n - got);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        ::close(fd);
    }
    if (got < n) {
        // The generator is seeded once, on the first fallback, and the mutex serialises its use
        // across threads.
        static std::mutex m;
        static std::mt19937_64 gen{std::random_device{}()};
        std::lock_guard<std::mutex> lock(m);
        for (; got < n; ++got)
            out[got] = uint8_t(gen());
    }
}
} // namespace

bool UniqueId::isNull() const
{
    if (data1 || data2 || data3)
        return false;
    for (uint8_t b : data4)
        if (b)
            return false;
    return true;
}

UniqueId createUniqueId()
{
    uint8_t b[16];
    randomBytes(b, sizeof b);
    // Sets the top nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, as RFC 4122
    // requires for random ids.
    b[6] = uint8_t((b[6] & 0x0f) | 0x40); // version 4
    b[8] = uint8_t((b[8] & 0x3f) | 0x80); // variant 1
    UniqueId id;
    // Bytes are packed most significant first: b[0..3] = 12 34 56 78 gives data1 0x12345678.
    id.data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    id.data2 = uint16_t(b[4] << 8 | b[5]);
    id.data3 = uint16_t(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i)
        id.data4[size_t(i)] = b[8 + i];
    return id;
}

} // namespace zel::platform
