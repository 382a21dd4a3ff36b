#include "keep_places_plan.hpp"

#include "operations.hpp"

#include "quarry/frame/sectors.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace quarry::keep_places {

namespace {

// The byte ranges of one file that hold data staying where it is: the head and
// the unchanged members. Asked whether a range touches any of them.
class KeptRanges {
public:
    void add(uint64_t start, uint64_t end)
    {
        if (end > start)
            ranges_.emplace_back(start, end);
    }
    void seal()
    {
        std::sort(ranges_.begin(), ranges_.end());
        reach_.resize(ranges_.size());
        for (std::size_t i = 0; i < ranges_.size(); ++i)
            reach_[i] = std::max(ranges_[i].second, i ? reach_[i - 1] : 0);
    }
    bool touches(uint64_t start, uint64_t end) const
    {
        if (end <= start)
            return false;
        // Ranges that begin before `end`: does the furthest of them reach past `start`?
        auto before = std::lower_bound(ranges_.begin(), ranges_.end(), std::make_pair(end, uint64_t(0)));
        const std::size_t n = static_cast<std::size_t>(before - ranges_.begin());
        return n > 0 && reach_[n - 1] > start;
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
    std::vector<uint64_t> reach_;
};

struct Group {
    std::size_t file = 0;
    uint64_t offset = 0, end = 0; // the old data: from the offset to the furthest member end
    std::vector<std::size_t> members;
};

// Data to be placed: one changed content of a group and the members that carry it.
struct Piece {
    std::size_t group = 0;
    std::size_t source = 0; // the member whose file is written
    std::vector<std::size_t> members;
    bool mayStay = false;   // may be written back into the group's slot
    bool vacates = false;   // nothing stays at the group's old place when this one moves
};

} // namespace

Plan plan(const std::vector<File> &files, const std::vector<Member> &members, uint64_t unit, bool inSlotOnly)
{
    Plan out;
    out.members.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        out.members[i] = {members[i].offset, members[i].size, Where::Kept};
    out.lengths.reserve(files.size());
    for (const File &f : files)
        out.lengths.push_back(f.length);

    // Slots: every old offset of a file, in order; a slot ends at the next one.
    std::vector<std::vector<uint64_t>> starts(files.size());
    for (const Member &m : members)
        starts[m.file].push_back(m.offset);
    for (auto &s : starts) {
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
    }
    auto slot_end = [&](std::size_t file, uint64_t offset) {
        const auto &s = starts[file];
        auto next = std::upper_bound(s.begin(), s.end(), offset);
        const uint64_t end = next == s.end() ? files[file].length : std::min(*next, files[file].length);
        return std::max(end, offset);
    };

    // Groups of members that share data; a member that held nothing shares nothing.
    std::vector<Group> groups;
    std::map<std::pair<std::size_t, uint64_t>, std::size_t> groupAt;
    std::vector<std::size_t> groupOf(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        std::size_t g;
        auto found = m.size > 0 ? groupAt.find({m.file, m.offset}) : groupAt.end();
        if (found != groupAt.end()) {
            g = found->second;
        } else {
            g = groups.size();
            groups.push_back({m.file, m.offset, m.offset, {}});
            if (m.size > 0)
                groupAt[{m.file, m.offset}] = g;
        }
        groups[g].members.push_back(i);
        groups[g].end = std::max(groups[g].end, m.offset + m.size);
        groupOf[i] = g;
    }

    std::vector<KeptRanges> kept(files.size());
    for (std::size_t f = 0; f < files.size(); ++f)
        kept[f].add(0, files[f].head);
    std::vector<Piece> pieces;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group &group = groups[g];
        std::vector<std::size_t> unchanged;
        std::vector<Piece> changed; // one per distinct content, in list order
        for (std::size_t i : group.members) {
            if (!members[i].changed) {
                unchanged.push_back(i);
                continue;
            }
            const std::size_t source = members[i].sameAs == kNone ? i : members[i].sameAs;
            auto piece = std::find_if(changed.begin(), changed.end(), [&](const Piece &p) { return p.source == source; });
            if (piece == changed.end())
                changed.push_back({g, source, {i}, false, false});
            else
                piece->members.push_back(i);
        }
        const bool ownsSlot = groupAt.count({group.file, group.offset}) && group.offset >= files[group.file].head;
        if (changed.size() == 1 && unchanged.empty()) {
            // Every entry changed to the same new content: the group stays one.
            changed[0].mayStay = ownsSlot;
            changed[0].vacates = ownsSlot;
        } else {
            // Contents that disagree cannot be shared: the unchanged entries keep
            // the old data where it is (an entry that did not change must read
            // its old bytes), every new content is placed once, elsewhere.
            uint64_t end = group.offset;
            for (std::size_t i : unchanged)
                end = std::max(end, members[i].offset + members[i].size);
            kept[group.file].add(group.offset, end);
            if (!changed.empty() && unchanged.empty()) {
                changed[0].mayStay = ownsSlot;
                for (Piece &p : changed)
                    p.vacates = ownsSlot;
            }
        }
        for (Piece &p : changed)
            pieces.push_back(std::move(p));
    }
    for (KeptRanges &k : kept)
        k.seal();
    std::sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) { return a.source < b.source; });

    // Slots left free by members that moved, per file, in the order they were freed.
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> freed(files.size());
    std::vector<uint64_t> end(out.lengths);
    std::vector<bool> stayed(groups.size()), released(groups.size());
    for (const Piece &p : pieces) {
        const Group &group = groups[p.group];
        const std::size_t file = group.file;
        const uint64_t size = members[p.source].newSize;
        const uint64_t padded = size + padding_for(size, unit);
        const uint64_t slotEnd = slot_end(file, group.offset);
        Where where = Where::End;
        uint64_t at = 0, padTo = 0;
        if (inSlotOnly) {
            const bool last = slotEnd >= files[file].length;
            const bool fits = size <= slotEnd - group.offset;
            padTo = fits ? std::min(std::max(group.offset + padded, group.end), slotEnd) : group.offset + padded;
            if (!p.mayStay || (!fits && !last) || kept[file].touches(group.offset, std::min(padTo, slotEnd))) {
                Plan refusal;
                refusal.refused = p.source;
                refusal.refusedRoom = slotEnd - group.offset;
                return refusal;
            }
            out.writes.push_back({file, group.offset, p.source, size, padTo});
            for (std::size_t i : p.members)
                out.members[i] = {group.offset, size, Where::InPlace};
            end[file] = std::max(end[file], padTo);
            continue;
        }
        if (p.mayStay && size <= slotEnd - group.offset) {
            // Back into its own slot; the pad block covers what is left of the old data.
            padTo = std::min(std::max(group.offset + padded, group.end), slotEnd);
            if (!kept[file].touches(group.offset, padTo)) {
                where = Where::InPlace;
                at = group.offset;
                stayed[p.group] = true;
            }
        }
        if (where == Where::End) {
            for (auto &range : freed[file]) {
                const uint64_t start = round_up(range.first, unit);
                if (start <= range.second && size <= range.second - start) {
                    where = Where::FreedSlot;
                    at = start;
                    padTo = std::min(start + padded, range.second);
                    range.first = padTo;
                    break;
                }
            }
        }
        if (where == Where::End) {
            at = round_up(end[file], unit);
            if (at > end[file])
                out.writes.push_back({file, end[file], kNone, 0, at});
            padTo = at + padded;
            end[file] = padTo;
        }
        out.writes.push_back({file, at, p.source, size, padTo});
        for (std::size_t i : p.members)
            out.members[i] = {at, size, where};
        if (p.vacates && !stayed[p.group] && !released[p.group] && !kept[file].touches(group.offset, slotEnd)) {
            freed[file].emplace_back(group.offset, slotEnd);
            released[p.group] = true;
        }
    }
    for (std::size_t f = 0; f < files.size(); ++f)
        out.lengths[f] = std::max(out.lengths[f], end[f]);
    return out;
}

} // namespace quarry::keep_places
