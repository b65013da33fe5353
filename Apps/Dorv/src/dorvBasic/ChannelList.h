#pragma once
#include <QByteArray>
#include <cstdint>

// Channel lists: a set of channels (bit n of a 64-bit mask is channel n,
// counted from 0) and its text form, the channel numbers in ascending order
// joined by "," ("" for no channel).

// "0,1,5" for bits 0, 1 and 5.
QByteArray channelMaskToText(uint64_t mask);
// Reads the items between commas from the first as decimal numbers and
// stops at the first item that is not one; a number n sets channel n modulo
// 64 (a negative one as its remainder 0 .. 63). "" gives 0.
uint64_t channelTextToMask(const QByteArray& text);
// The number of channels in the mask.
int channelCount(uint64_t mask);
// The mask of channels 0 .. count - 1: none for 0 or less, all 64 for 64 or
// more.
uint64_t firstChannelsMask(int count);
