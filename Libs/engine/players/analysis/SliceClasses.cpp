/*
 * Builds band features for each slice from the band blocks, gives each slice kind bits, picks four
 * prototype slices and merges the rest into a table of 16 sound classes. The steps run in order
 * over BeatAnalysis state: slices (sliceCount + 1 entries, the last giving the end Pos), blocks,
 * blockSize, maxPeak and classTable. Each slice's soundClass first names a slice; after merging it
 * becomes an index into classTable.
 */
#include "BeatAnalysis.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

// Sound classes of the slices: features, kinds, prototypes and the merged
// class list.

namespace Zel::Q2 {

namespace {

// Squared distance over the nine band sums, scaled by one common factor for every pair.
float classDistance(const SliceAnalysis& a, const SliceAnalysis& b)
{
    float sum = 0.0f;
    for (int k = 0; k < 9; ++k) {
        const float d = a.bands[k] - b.bands[k];
        sum += d * d;
    }
    return 1e-12f * sum;
}

} // namespace

void BeatAnalysis::classifySlices()
{
    lowPrototype = midPrototype = 0;
    shortHighPrototype = longHighPrototype = -1;
    // With fewer than two slices there is nothing to normalise or merge. Only the first four table
    // entries are written (0, 0, -1, -1), and the slices keep their earlier classes.
    if (sliceCount < 2) {
        const int32_t prototypes[4] = {lowPrototype, midPrototype, shortHighPrototype, longHighPrototype};
        std::copy_n(prototypes, 4, classTable);
        return;
    }

    // Band sums and peaks of the blocks from each slice's onset on.
    int32_t cursor = -1;
    for (int32_t e = 0; e < blockCount; ++e) {
        // Each block's start frame is compared with the next slice's Pos. Blocks before slice 0
        // are skipped because cursor is below 0, and blocks after the last onset accumulate into
        // the end entry.
        if (cursor + 1 <= sliceCount && int64_t(e) * blockSize >= slices[size_t(cursor + 1)].Pos) {
            ++cursor;
            SliceAnalysis& s = slices[size_t(cursor)];
            std::fill(std::begin(s.bands), std::end(s.bands), 0.0f);
            s.Peak = 0.0f;
        }
        if (cursor < 0)
            continue;
        SliceAnalysis& s = slices[size_t(cursor)];
        const BandBlock& b = blocks[size_t(e)];
        s.Peak = std::max(s.Peak, b.peak);
        for (int k = 0; k < 9; ++k)
            s.bands[k] += b.bands[k];
    }
    // Slices that no block reached copy the previous slice's sums and peak instead of keeping
    // earlier values; slice 0 has nothing before it and is zeroed.
    for (int32_t i = std::max(cursor + 1, 0); i <= sliceCount; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        if (i == 0) {
            std::fill(std::begin(s.bands), std::end(s.bands), 0.0f);
            s.Peak = 0.0f;
            continue;
        }
        std::copy(std::begin(slices[size_t(i - 1)].bands), std::end(slices[size_t(i - 1)].bands), s.bands);
        s.Peak = slices[size_t(i - 1)].Peak;
    }

    // Features, normalised over the slices: low, mid, high, median band, length.
    const int32_t n = sliceCount;
    std::vector<float> feature[5];
    for (auto& f : feature)
        f.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const float* b = slices[size_t(i)].bands;
        feature[0][size_t(i)] = 2.0f * b[0] + 2.0f * b[1];
        feature[1][size_t(i)] = b[2] + b[3] + b[4] + b[5];
        feature[2][size_t(i)] = b[6] + 2.0f * b[7] + b[8];
        float total = 0.0f;
        for (int k = 0; k < 9; ++k)
            total += b[k];
        const float half = total / 2.0f;
        // The median is the fractional band where the running sum reaches half the total; for
        // bands {2, 4, 2, 0, ...} the half is 4 and the result is 0 + (4 - 2) / 4 = 0.5. It stays
        // 8 if no band reaches the half.
        float median = 8.0f, below = b[0];
        for (int k = 1; k <= 8; ++k) {
            if (below + b[k] >= half) {
                median = b[k] == 0.0f ? float(k - 1) : float(k - 1) + (half - below) / b[k];
                break;
            }
            below += b[k];
        }
        feature[3][size_t(i)] = median;
        feature[4][size_t(i)] = float(slices[size_t(i) + 1].Pos - slices[size_t(i)].Pos);
    }
    // Min-max scaling to 0..1 for each feature; a feature that is the same for every slice becomes
    // all 0.
    for (auto& f : feature) {
        const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
        const float min = *lo, max = *hi;
        for (float& x : f)
            x = max > min ? (x - min) / (max - min) : 0.0f;
    }
    const std::vector<float>& L = feature[0];

    // Kinds and prototypes.
    float bestMid = 0.0f, bestLow = 0.0f, bestLong = 0.0f, bestShort = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        // Slices quieter than 3% of maxPeak get kind 0 and take no part in choosing prototypes.
        if (s.Peak < 0.03f * maxPeak) {
            s.kind = 0;
            continue;
        }
        const float l = L[size_t(i)], M = feature[1][size_t(i)], H = feature[2][size_t(i)];
        const float K = feature[3][size_t(i)], D = feature[4][size_t(i)];
        // The median band and low energy choose the base kind. Strong mid or high energy adds
        // those bits, so a slice can carry several.
        s.kind = (K < 0.25f || l > 0.6f) ? eSliceLow : K > 0.9f ? eSliceHigh : eSliceMid;
        if (M > 0.9f)
            s.kind |= eSliceMid;
        if (H > 0.7f)
            s.kind |= eSliceHigh;
        // The first bit set picks the group, mid before low before high. A prototype needs a
        // positive score; otherwise the default stays.
        if (s.kind & eSliceMid) {
            const float score = M - (H + l) / 4.0f;
            if (score > bestMid) {
                bestMid = score;
                midPrototype = i;
            }
        } else if (s.kind & eSliceLow) {
            const float score = l - (M + H) / 4.0f;
            if (score > bestLow) {
                bestLow = score;
                lowPrototype = i;
            }
        } else {
            const float score = H - (M + l) / 2.0f;
            const bool isLong = D > 0.5f;
            if (isLong)
                s.kind |= eSliceLong;
            float& best = isLong ? bestLong : bestShort;
            int32_t& prototype = isLong ? longHighPrototype : shortHighPrototype;
            if (score > best) {
                best = score;
                prototype = i;
            } else if (prototype == -1) {
                longHighPrototype = i;
            }
        }
    }
    // A missing high prototype falls back to the other one, and then to slice 0.
    if (shortHighPrototype == -1)
        shortHighPrototype = longHighPrototype != -1 ? longHighPrototype : 0;
    if (longHighPrototype == -1)
        longHighPrototype = shortHighPrototype;

    // Class list: the four prototypes, then every other slice.
    std::vector<int32_t> r{lowPrototype, midPrototype, shortHighPrototype, longHighPrototype};
    for (int32_t i = 0; i < n; ++i) {
        slices[size_t(i)].soundClass = i;
        if (i != r[0] && i != r[1] && i != r[2] && i != r[3])
            r.push_back(i);
    }
    while (r.size() < 16)
        r.push_back(-1);
    // At most 64 entries take part in merging. Slices beyond that are placed later by the
    // nearest-class search.
    int32_t used = int32_t(std::min<size_t>(r.size(), 64));
    // Each pass merges the nearest pair until 16 remain. When the pair includes a prototype (index
    // below 4), the other entry leaves; otherwise the quieter one leaves. Slices of the leaving
    // entry are relabelled, and the last entry fills the gap.
    while (used > 16) {
        int32_t bi = 0, bj = 4;
        float best = std::numeric_limits<float>::infinity();
        for (int32_t i = 0; i < used; ++i)
            for (int32_t j = 4; j < used; ++j) {
                if (i == j)
                    continue;
                const float d = classDistance(slices[size_t(r[size_t(i)])], slices[size_t(r[size_t(j)])]);
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        const bool jLeaves = bi < 4 || slices[size_t(r[size_t(bj)])].Peak < slices[size_t(r[size_t(bi)])].Peak;
        const int32_t leaving = jLeaves ? bj : bi;
        const int32_t from = r[size_t(leaving)], to = r[size_t(jLeaves ? bi : bj)];
        for (int32_t i = 0; i < n; ++i)
            if (slices[size_t(i)].soundClass == from)
                slices[size_t(i)].soundClass = to;
        r[size_t(leaving)] = r[size_t(used - 1)];
        --used;
    }

    // Entries 4..15 by normalised low energy, largest first; fillers last.
    auto key = [&](int32_t e) {
        return e < 0 ? -std::numeric_limits<float>::infinity() : L[size_t(e)];
    };
    // Twelve bubble passes fully order the 12 entries from 4 to 15, largest low energy first.
    // Fillers of -1 have key minus infinity, so they sink to the end.
    for (int pass = 0; pass < 12; ++pass)
        for (int32_t i = 4; i < 15; ++i)
            if (key(r[size_t(i)]) < key(r[size_t(i + 1)]))
                std::swap(r[size_t(i)], r[size_t(i + 1)]);
    std::copy_n(r.begin(), 16, classTable);

    for (int32_t i = 0; i < n; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        // A duplicated prototype slice is found at its first table index.
        const int32_t* hit = std::find(classTable, classTable + 16, s.soundClass);
        if (hit != classTable + 16) {
            s.soundClass = int32_t(hit - classTable);
            continue;
        }
        // Beyond the merged part of the list: the nearest remaining class.
        int32_t nearest = 0;
        float best = std::numeric_limits<float>::infinity();
        // The search skips fillers of -1, and ties keep the lower class index.
        for (int32_t c = 0; c < 16; ++c) {
            if (classTable[c] < 0)
                continue;
            const float d = classDistance(s, slices[size_t(classTable[c])]);
            if (d < best) {
                best = d;
                nearest = c;
            }
        }
        s.soundClass = nearest;
    }
}

} // namespace Zel::Q2
