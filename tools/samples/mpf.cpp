/*
 * Builds an .MPF table and a matching .MUS in memory, and reads such a pair back. make_music_pair
 * places the streams on 128-byte boundaries and hands their block numbers to make_mpf.
 * parse_music_pair walks the 8-byte entries that lie between the header words at 52 and 56.
 */
#include "mpf.hpp"

#include <algorithm>
#include <stdexcept>

namespace quarry::samples {

Bytes make_mpf(const std::vector<uint32_t> &starts, uint32_t tableStart)
{
    Bytes mpf(tableStart, 0);
    const Bytes signature = {'x', 'D', 'F', 'P'};
    std::copy(signature.begin(), signature.end(), mpf.begin());
    put_le32_at(mpf, 52, tableStart);
    put_le32_at(mpf, 56, tableStart + 8 * static_cast<uint32_t>(starts.size()));
    for (std::size_t i = 0; i < starts.size(); ++i) {
        put_le32_at(mpf, mpf.size(), starts[i]);
        put_le32_at(mpf, mpf.size(), 0xC0DE0000u + static_cast<uint32_t>(i));
    }
    return mpf;
}

MusicPair make_music_pair(const std::vector<Bytes> &streams)
{
    MusicPair pair;
    std::vector<uint32_t> starts;
    for (const Bytes &s : streams) {
        // Pads to the next multiple of 128 first, so streams of 100 and 300 bytes land at blocks 0
        // and 1 and the .MUS ends at 428.
        pair.mus.resize((pair.mus.size() + 127) / 128 * 128, 0);
        starts.push_back(static_cast<uint32_t>(pair.mus.size() / 128));
        pair.mus.insert(pair.mus.end(), s.begin(), s.end());
    }
    pair.mpf = make_mpf(starts);
    return pair;
}

std::vector<Bytes> parse_music_pair(const Bytes &mus, const Bytes &mpf)
{
    const uint32_t start = le32_at(mpf, 52), end = le32_at(mpf, 56);
    std::vector<Bytes> streams;
    for (uint32_t at = start; at + 8 <= end; at += 8) {
        const uint64_t from = uint64_t(le32_at(mpf, at)) * 128;
        // A stream ends where the next entry starts, so the padding stays in: the 100-byte stream
        // above comes back as 128 bytes.
        const uint64_t to = at + 16 <= end ? uint64_t(le32_at(mpf, at + 8)) * 128 : mus.size();
        if (from > to || to > mus.size())
            throw std::out_of_range("a stream outside the .MUS");
        streams.emplace_back(mus.begin() + static_cast<std::ptrdiff_t>(from),
                             mus.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return streams;
}

} // namespace quarry::samples
