/*
 * Converts a channel set between a 64-bit mask and comma-separated text, counts a mask's channels
 * and builds the mask of the first channels. Text that channelMaskToText writes reads back
 * unchanged, while other input comes back normalised: " 5,0,5" reads as bits 0 and 5 and writes
 * back as "0,5".
 */
#include "dorvBasic/ChannelList.h"

#include <QList>
#include <bit>
#include <cstdlib>

QByteArray channelMaskToText(uint64_t mask)
{
    QByteArray text;
    for (int channel = 0; channel < 64; ++channel) {
        if (!(mask & (uint64_t(1) << channel)))
            continue;
        if (!text.isEmpty())
            text += ',';
        text += QByteArray::number(channel);
    }
    return text;
}

uint64_t channelTextToMask(const QByteArray& text)
{
    uint64_t mask = 0;
    if (text.isEmpty())
        return mask;
    for (const QByteArray& item : text.split(',')) {
        const QByteArray trimmed = item.trimmed();
        char* end = nullptr;
        const long long number = std::strtoll(trimmed.constData(), &end, 10);
        if (trimmed.isEmpty() || end == trimmed.constData() || *end != '\0')
            break;
        // Every number is wrapped into 0 .. 63 here: -1 gives ((-1 % 64) + 64) % 64 = 63, and 70
        // gives 6.
        const int channel = int(((number % 64) + 64) % 64);
        mask |= uint64_t(1) << channel;
    }
    return mask;
}

int channelCount(uint64_t mask) { return std::popcount(mask); }

uint64_t firstChannelsMask(int count)
{
    if (count <= 0)
        return 0;
    if (count >= 64)
        return ~uint64_t(0);
    return (uint64_t(1) << count) - 1;
}
