/*
 * Unpacks an archive together with every archive found among its members, level by level, and
 * later repacks only the levels whose members changed. unpack_nested drives Unpacker, which
 * extracts one archive and records it as a Node with a size-and-time Stamp for each member file.
 * It then detects archives among those files and recurses, within a byte budget, a depth limit and
 * an archive count. The node list is saved as a text record beside the outer big file.
 * repack_nested reads the record back, compares stamps, marks every ancestor of a changed level,
 * and rebuilds innermost first, with StandIn swapping each rebuilt inner archive into its member
 * file's place meanwhile.
 */
#include "nested.hpp"

#include "detect.hpp"
#include "file_io.hpp"
#include "operations.hpp"
#include "quarry/frame/worklist.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace quarry {

namespace {

// While an inner archive stands in for its member file, the member file
// waits under this name; a run that was cut off is put right by the next.
constexpr char kWaitingSuffix[] = ".quarry-nested-original";

// A member file's mark for change detection. A file that is missing or unreadable has exists
// false, so it never equals a stamp read back from the record, which always has exists true.
struct Stamp {
    bool exists = false;
    uint64_t size = 0;
    int64_t time = 0;
    bool operator==(const Stamp &o) const { return exists == o.exists && size == o.size && time == o.time; }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};

Stamp stamp_of(const fs::path &path)
{
    Stamp s;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return s;
    // Only the error from file_size is kept in ec; a failed time read shows up as INT64_MIN
    // instead.
    s.size = fs::file_size(path, ec);
    // The system's own time, to its finest step: an edit within the second
    // after the unpack, of the same size, must still count as a change.
    s.time = qz_file_written_ns(path.string().c_str());
    s.exists = !ec && s.time != INT64_MIN;
    return s;
}

// One archive of the tree. parent is its index in the node list, -1 for the outermost. members
// holds each extracted file's path and stamp as unpacking left them.
struct Node {
    int parent = -1;
    int depth = 0;
    std::string plugin;
    std::string big, table; // relative to the outermost archive's folder, "/" between parts
    std::vector<std::pair<std::string, Stamp>> members;
};

// Swallows what an inner level's operations would show.
class QuietObserver : public OperationObserver {};

// The text up to the first newline, or all of it when there is none.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// Holds the node list and converts between absolute paths and paths relative to the outermost
// archive's folder, the form the record stores.
class Nesting {
public:
    Nesting(const PluginManager &plugins, OperationObserver &observer, const HostState &outer)
        : plugins_(plugins), observer_(observer), root_(fs::path(outer.archiveFolder))
    {
    }

    fs::path absolute(const std::string &relative) const { return root_ / fs::path(relative); }
    // generic_string puts "/" between parts on every platform, matching the record.
    std::string relative(const fs::path &path) const { return path.lexically_relative(root_).generic_string(); }

    // The state of an archive node with its plug-in picked.
    OperationResult state_of(const Node &node, HostState &state) const
    {
        const fs::path big = absolute(node.big);
        // The folder strings end in "/", like the other HostState folders built in this file.
        state.archiveFolder = big.parent_path().string() + "/";
        state.archiveName = big.filename().string();
        if (!node.table.empty()) {
            const fs::path table = absolute(node.table);
            state.tableFolder = table.parent_path().string() + "/";
            state.tableName = table.filename().string();
        }
        // Picks the plug-in named in the record for the filled-in state; the caller checks the
        // result.
        return plugins_.pick(node.plugin, state);
    }

    std::vector<Node> nodes;

protected:
    const PluginManager &plugins_;
    OperationObserver &observer_;
    fs::path root_;
};

// The bytes the LBA list of `state` asks Extract File to write.
uint64_t listed_bytes(const HostState &state)
{
    // A list that cannot be opened counts as zero bytes, and lines that do not parse add nothing.
    std::FILE *list = std::fopen(state.lbaList().c_str(), "rb");
    if (!list)
        return 0;
    // The field count comes from the first line; the file is then rewound so the reader sees every
    // line.
    const int fields = count_first_line_fields(list);
    std::rewind(list);
    ListReader reader(list);
    uint64_t total = 0;
    std::string text;
    while (reader.next(text)) {
        ListLine line;
        if (parse_list_line(text, fields, line) == LineParse::Ok)
            total += line.size;
    }
    std::fclose(list);
    return total;
}

// Every member file below a member folder, in name order.
std::vector<fs::path> member_files(const fs::path &folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // An error at any step quietly ends the walk with what was found so far; only regular files
    // are kept.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2))
            files.push_back(it->path());
    }
    // Sorted so that members are recorded and examined in the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

class Unpacker : public Nesting {
public:
    Unpacker(const PluginManager &plugins, OperationObserver &observer, const HostState &outer,
             const NestedLimits &limits)
        : Nesting(plugins, observer, outer), limits_(limits)
    {
        std::error_code ec;
        const uint64_t size = fs::file_size(outer.bigFile(), ec);
        // The budget scales with the outer big file: its size times bytesFactor, plus
        // bytesAllowance. If the size cannot be read, only the allowance remains.
        budget_ = (ec ? 0 : size) * limits.bytesFactor + limits.bytesAllowance;
    }

    // ancestors is taken by value, so each branch of the recursion sees only the big files of the
    // archives that contain it.
    OperationResult unpack(HostState state, int parent, int depth, std::vector<fs::path> ancestors)
    {
        QuietObserver quiet;
        // Only the outermost level reports through the caller's observer. Inner levels run
        // silently and are summed up by the notes below.
        OperationContext context{state, plugins_, depth == 0 ? observer_ : quiet};
        if (auto r = extract_lba(context); !r.ok())
            return r;
        const uint64_t bytes = listed_bytes(state);
        // The remaining budget is budget minus written, floored at zero so the unsigned
        // subtraction cannot wrap. For example, with budget 1000, 900 written and members listing
        // 200 bytes, 200 > 100: the list and record file are removed and nothing is extracted.
        if (bytes > budget_ - std::min(budget_, written_)) {
            std::error_code ec;
            fs::remove(state.lbaList(), ec);
            fs::remove(state.recordFile(), ec);
            return OperationResult::failed("Its members would take " + std::to_string(bytes) + " bytes, more than the " +
                                           std::to_string(budget_ - std::min(budget_, written_)) +
                                           " left of the nested unpack's limit (the same bytes listed again and again?).");
        }
        if (auto r = extract_files(context); !r.ok())
            return r;
        // Counted only after a successful extraction, so a failed level uses up neither the budget
        // nor the archive count.
        written_ += bytes;
        ++archives_;

        // The index this node will have once pushed, passed to its children as their parent. A
        // parent is therefore always recorded before its children, which read_record requires.
        const int index = static_cast<int>(nodes.size());
        Node node;
        node.parent = parent;
        node.depth = depth;
        node.plugin = state.plugin;
        node.big = relative(state.bigFile());
        if (state.openMode == 2 || state.openMode == 3)
            node.table = relative(fs::path(state.tableFolder) / state.tableName);
        const fs::path folder = fs::path(state.archiveFolder) / ("@" + state.archiveName);
        const std::vector<fs::path> files = member_files(folder);
        // Stamped right after extraction, so any later difference counts as an edit.
        for (const fs::path &file : files)
            node.members.emplace_back(relative(file), stamp_of(file));
        nodes.push_back(std::move(node));
        ancestors.push_back(fs::path(state.bigFile()));

        // The node is recorded even when its members are not looked into, so repack can still see
        // changes to them.
        if (files.empty())
            return OperationResult::done({});
        if (depth >= limits_.depth) {
            observer_.note(relative(folder) + ": members not looked into: " + std::to_string(limits_.depth) +
                           " levels of archives is the limit");
            return OperationResult::done({});
        }
        std::vector<std::string> paths;
        for (const fs::path &file : files)
            paths.push_back(file.string());
        const std::vector<Detection> found = detect_files(plugins_, paths);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Detection &d = found[i];
            const std::string name = relative(files[i]);
            const Claim *winner = d.winner();
            if (!winner) {
                // A member with no winner is mentioned only when detection was ambiguous or its
                // first claim had confidence of 30 or more; other plain files pass silently.
                if (d.verdict == Detection::Verdict::Ambiguous ||
                    (!d.claims.empty() && d.claims.front().confidence >= 30))
                    observer_.note(name + ": not unpacked: " + first_line(d.refusal()) + " (" + d.candidates() + ")");
                continue;
            }
            // Checked for each member before recursing, so the limit also counts archives unpacked
            // deeper in earlier branches.
            if (archives_ >= limits_.archives) {
                observer_.note(name + ": not unpacked: " + std::to_string(limits_.archives) +
                               " archives is the limit of a nested unpack");
                continue;
            }
            // A member holding the same bytes as an archive that contains it would unpack into
            // itself again at every level, so it is skipped.
            const auto self = std::find_if(ancestors.begin(), ancestors.end(),
                                           [&](const fs::path &a) { return same_file_bytes(a.string(), files[i].string()); });
            if (self != ancestors.end()) {
                observer_.note(name + ": not unpacked: it holds the same bytes as " + relative(*self) +
                               ", which contains it");
                continue;
            }
            HostState child;
            child.nameEncoding = state.nameEncoding;
            child.archiveFolder = files[i].parent_path().string() + "/";
            child.archiveName = files[i].filename().string();
            if (!winner->tableFile.empty()) {
                const fs::path table(winner->tableFile);
                child.tableFolder = table.parent_path().string() + "/";
                child.tableName = table.filename().string();
            }
            // A child that fails is reported and skipped; the parent's unpack still succeeds.
            OperationResult r = plugins_.pick(winner->plugin, child);
            if (r.ok())
                r = unpack(child, index, depth + 1, ancestors);
            if (!r.ok())
                observer_.note(name + ": not unpacked with " + winner->plugin + ": " + r.message);
            else
                observer_.note(name + ": unpacked with " + winner->plugin + " into @" + child.archiveName);
        }
        return OperationResult::done({});
    }

    uint64_t written() const { return written_; }

private:
    NestedLimits limits_;
    // written_ and archives_ accumulate across the whole recursion, not per level.
    uint64_t budget_ = 0, written_ = 0, archives_ = 0;
};

// The record: one "archive" line per archive (parent, depth, plug-in, big
// file), a "table" line for each with a table file, and a "member" line per
// member file (its archive, size, time, path); paths come last, so a "|" in
// them reads back as it stands.
std::string record_text(const std::vector<Node> &nodes)
{
    std::string text;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = nodes[i];
        // Each line ends in "\r\n"; read_record strips the "\r".
        text += "archive|" + std::to_string(n.parent) + "|" + std::to_string(n.depth) + "|" + n.plugin + "|" + n.big +
                "\r\n";
        if (!n.table.empty())
            text += "table|" + std::to_string(i) + "|" + n.table + "\r\n";
        for (const auto &[path, stamp] : n.members)
            text += "member|" + std::to_string(i) + "|" + std::to_string(stamp.size) + "|" +
                    std::to_string(stamp.time) + "|" + path + "\r\n";
    }
    return text;
}

// The fields of a record line: `count` fields split at "|", the last one the rest.
std::vector<std::string> fields_of(const std::string &line, std::size_t count)
{
    // Splits off count - 1 fields and keeps the rest as the last one. "member|0|12|345|a|b.txt"
    // with count 5 gives "member", "0", "12", "345" and "a|b.txt". Too few bars give an empty
    // vector.
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() + 1 < count) {
        const std::size_t bar = line.find('|', from);
        if (bar == std::string::npos)
            return {};
        fields.push_back(line.substr(from, bar - from));
        from = bar + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

// A path of the record stays below the outermost archive's folder.
bool inside(const std::string &relative)
{
    const fs::path p(relative);
    // Refuses an empty path, a rooted path or any ".." part, so a record cannot point outside the
    // folder.
    if (relative.empty() || p.has_root_path())
        return false;
    for (const fs::path &part : p)
        if (part == "..")
            return false;
    return true;
}

bool read_record(const std::string &path, std::vector<Node> &nodes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    auto number = [](const std::string &text, long long &value) {
        // At most 20 characters, and the whole text must be the number.
        if (text.empty() || text.size() > 20)
            return false;
        char *end = nullptr;
        value = std::strtoll(text.c_str(), &end, 10);
        return *end == '\0';
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::string kind = line.substr(0, line.find('|'));
        long long a = 0, b = 0, c = 0;
        if (kind == "archive") {
            auto f = fields_of(line, 5);
            // A parent must be an earlier node. Only the first archive line may have parent -1,
            // and every later one needs a real index. The depth is taken as written.
            if (f.size() != 5 || !number(f[1], a) || !number(f[2], b) || a < -1 ||
                a >= static_cast<long long>(nodes.size()) || (a == -1) != nodes.empty() || !inside(f[4]))
                return false;
            Node n;
            n.parent = static_cast<int>(a);
            n.depth = static_cast<int>(b);
            n.plugin = f[3];
            n.big = f[4];
            nodes.push_back(std::move(n));
        } else if (kind == "table") {
            auto f = fields_of(line, 3);
            // A table line must name an archive line already read; member lines below follow the
            // same rule.
            if (f.size() != 3 || !number(f[1], a) || a < 0 || a >= static_cast<long long>(nodes.size()) || !inside(f[2]))
                return false;
            nodes[static_cast<std::size_t>(a)].table = f[2];
        } else if (kind == "member") {
            auto f = fields_of(line, 5);
            if (f.size() != 5 || !number(f[1], a) || !number(f[2], b) || !number(f[3], c) || a < 0 ||
                a >= static_cast<long long>(nodes.size()) || !inside(f[4]))
                return false;
            Stamp s{true, static_cast<uint64_t>(b), static_cast<int64_t>(c)};
            nodes[static_cast<std::size_t>(a)].members.emplace_back(f[4], s);
        } else {
            // Any unknown line kind rejects the whole record.
            return false;
        }
    }
    return !nodes.empty() && nodes.front().parent == -1;
}

bool write_record(const std::string &path, const std::string &text)
{
    // Writes to a temporary file and renames it over the record, so a failed write leaves the
    // previous record as it was.
    const std::string temp = path + ".quarry-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Prefixes "NEW-" to the file name in the same folder; StandIn looks for a rebuilt inner archive
// there.
fs::path new_beside(const fs::path &file) { return file.parent_path() / ("NEW-" + file.filename().string()); }

// A rebuilt inner archive standing in for its member file while the archive
// around it is rebuilt; the destructor puts both back.
class StandIn {
public:
    bool swap(const fs::path &member)
    {
        // Makes two renames: the member file to its waiting name, then the rebuilt archive to the
        // member's name. If the second fails, the first is undone.
        const fs::path rebuilt = new_beside(member), waiting = member.string() + kWaitingSuffix;
        std::error_code ec;
        if (!fs::is_regular_file(rebuilt, ec))
            return true; // nothing rebuilt for it (a table file the plug-in did not rewrite)
        fs::rename(member, waiting, ec);
        if (ec)
            return false;
        fs::rename(rebuilt, member, ec);
        if (ec) {
            fs::rename(waiting, member, ec);
            return false;
        }
        swapped_.push_back(member);
        return true;
    }
    // Restoring in the destructor means every exit from the rebuild loop, failures included, puts
    // the member files back.
    ~StandIn()
    {
        for (const fs::path &member : swapped_)
            put_back(member);
    }
    // A member file left waiting by a run that was cut off.
    static void put_back(const fs::path &member)
    {
        const fs::path waiting = member.string() + kWaitingSuffix;
        std::error_code ec;
        if (!fs::is_regular_file(waiting, ec))
            return;
        // The file under the member's name is the rebuilt archive, so it returns to its "NEW-"
        // name before the waiting original comes back. The rename errors are not checked.
        fs::rename(member, new_beside(member), ec);
        fs::rename(waiting, member, ec);
    }

private:
    std::vector<fs::path> swapped_;
};

} // namespace

// The record lies beside the outermost big file and is named after it.
std::string nested_record_path(const HostState &outer) { return outer.bigFile() + "-nested.txt"; }

OperationResult unpack_nested(const PluginManager &plugins, OperationObserver &observer, const HostState &outer,
                              const NestedLimits &limits)
{
    Unpacker unpacker(plugins, observer, outer, limits);
    // Starts at the outermost archive with no parent, depth 0 and no ancestors; only that level's
    // own failure ends the run.
    if (auto r = unpacker.unpack(outer, -1, 0, {}); !r.ok())
        return r;
    // Written only after the whole tree is unpacked; repack_nested refuses to run without it.
    if (!write_record(nested_record_path(outer), record_text(unpacker.nodes)))
        return OperationResult::failed("Code 2203 - Error Opening " + nested_record_path(outer) +
                                       "\nThe record of the nested unpack could not be written; repack --nested needs it.");
    observer.note(std::to_string(unpacker.nodes.size()) + " archive(s) unpacked, " +
                  std::to_string(unpacker.written()) + " member bytes; record " + nested_record_path(outer));
    return OperationResult::done({});
}

OperationResult repack_nested(const PluginManager &plugins, OperationObserver &observer, const HostState &outer,
                              bool keepPlaces)
{
    Nesting nesting(plugins, observer, outer);
    std::vector<Node> &nodes = nesting.nodes;
    const std::string recordPath = nested_record_path(outer);
    if (!read_record(recordPath, nodes))
        return OperationResult::failed("Code 2201 - Error Opening " + recordPath +
                                       "\nNo usable record of a nested unpack: run unpack --nested first.");
    // Refuses a record made for a different archive in the same folder.
    if (nodes.front().big != nesting.relative(outer.bigFile()))
        return OperationResult::failed("The record " + recordPath + " is of " + nodes.front().big + ", not of " +
                                       outer.archiveName + ".");
    // Node 0 is the outermost archive, not a member. Every inner big and table file is a member
    // file that a cut-off run may have left waiting.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        StandIn::put_back(nesting.absolute(nodes[i].big));
        if (!nodes[i].table.empty())
            StandIn::put_back(nesting.absolute(nodes[i].table));
    }

    // What changed, at every level.
    const std::size_t n = nodes.size();
    std::vector<std::vector<std::string>> changed(n);
    // Holds every member's recorded stamp by path, so replaced_as_file can tell whether an inner
    // archive's own file was edited.
    std::map<std::string, Stamp> recorded;
    for (std::size_t i = 0; i < n; ++i)
        for (const auto &[path, stamp] : nodes[i].members) {
            recorded[path] = stamp;
            if (stamp_of(nesting.absolute(path)) != stamp)
                changed[i].push_back(path);
        }
    // An inner archive's big or table file is a member of its parent, so a changed stamp there
    // means the file itself was replaced.
    auto replaced_as_file = [&](const Node &node) {
        for (const std::string &path : {node.big, node.table})
            if (!path.empty() && recorded.count(path) && stamp_of(nesting.absolute(path)) != recorded[path])
                return path;
        return std::string();
    };
    std::vector<int> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<int>(i);
    // Deepest first, with ties kept in record order, so each node is visited after all its
    // children have had the chance to mark it.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return nodes[a].depth > nodes[b].depth; });
    std::vector<bool> rebuild(n, false);
    std::vector<std::vector<int>> rebuiltChildren(n);
    std::string conflicts;
    for (int i : order) {
        // A node is rebuilt for its own changed members or for a child rebuilt below it; or-ing
        // keeps a mark a child set earlier.
        rebuild[i] = rebuild[i] || !changed[i].empty() || !rebuiltChildren[i].empty();
        if (!rebuild[i])
            continue;
        const Node &node = nodes[i];
        if (node.parent >= 0) {
            const std::string file = replaced_as_file(node);
            // This node would be rebuilt from its member folder and overwrite the replaced file in
            // its parent. Both edits cannot be kept, so the clash is collected, the parent is not
            // marked through this node, and the loop ends before anything is written.
            if (!file.empty()) {
                const std::string inside = !changed[i].empty() ? changed[i].front() : nodes[rebuiltChildren[i].front()].big;
                conflicts += "\n" + file + " was replaced as a file, and " + inside + " inside its member folder changed too";
                continue;
            }
            rebuiltChildren[node.parent].push_back(i);
            rebuild[node.parent] = true;
        }
    }
    if (!conflicts.empty())
        return OperationResult::failed("Edited at two levels at once; nothing was repacked:" + conflicts +
                                       "\nUndo one of the two edits of each, then repack again.");

    // The plan keeps the deepest-first order, so every inner archive is rebuilt before the archive
    // that holds it, and the outermost comes last.
    std::vector<int> plan;
    for (int i : order)
        if (rebuild[i])
            plan.push_back(i);
    if (plan.empty()) {
        observer.note("Nothing to repack: no member file changed since unpack --nested.");
        return OperationResult::done({});
    }
    observer.note("Plan: repack " + std::to_string(plan.size()) + " archive(s), innermost first:");
    for (int i : plan) {
        std::string why;
        if (!changed[i].empty())
            why = std::to_string(changed[i].size()) + " member file(s) changed";
        for (int c : rebuiltChildren[i])
            why += (why.empty() ? "" : "; ") + std::string("rebuilt inner archive ") + nodes[c].big;
        observer.note("  " + nodes[i].big + " (" + nodes[i].plugin + "): " + why);
    }

    for (int i : plan) {
        const Node &node = nodes[i];
        HostState state;
        state.nameEncoding = outer.nameEncoding;
        auto inContext = [&](OperationResult r) {
            r.message += "\n(while repacking " + node.big + " of the nested unpack)";
            return r;
        };
        if (auto r = nesting.state_of(node, state); !r.ok())
            return inContext(r);
        QuietObserver quiet;
        // As in unpacking, only the outermost level reports through the caller's observer.
        OperationContext context{state, plugins, node.parent < 0 ? observer : quiet};
        std::error_code ec;
        // Rebuild LBA took the record file away: a new Extract LBA reads the
        // same table again.
        // paddingUnit and the field count as Extract LBA left them.
        if (auto r = fs::exists(state.recordFile(), ec) ? restore_list_state(context) : extract_lba(context); !r.ok())
            return inContext(r);
        // Scoped to this iteration. The swapped files go back when the iteration ends or returns,
        // after this level has been rebuilt with its children's new archives inside.
        StandIn standIn;
        // Both the big file and the table file of each rebuilt child take their member files'
        // places. A file with no "NEW-" counterpart is left as it is.
        for (int c : rebuiltChildren[i])
            for (const std::string &path : {nodes[c].big, nodes[c].table})
                if (!path.empty() && !standIn.swap(nesting.absolute(path)))
                    return inContext(OperationResult::failed("The rebuilt " + path +
                                                             " could not take its member file's place."));
        bool keeps = false;
        // Members are kept in place only when the caller asks for it and the plug-in reports that
        // it can; otherwise keeps stays false.
        if (keepPlaces)
            plugins.keepsPlaces(node.plugin, keeps);
        // rebuild_lba runs only after the files have been rebuilt successfully.
        OperationResult r = (keeps ? rebuild_files_keep_places : rebuild_files)(context);
        if (r.ok())
            r = rebuild_lba(context);
        if (!r.ok())
            return inContext(r);
        observer.note(nodes[i].big + ": " + nesting.relative(state.rebuiltArchive()) + " written" +
                      (keeps ? " (members kept in place)" : ""));
    }
    return OperationResult::done({});
}

} // namespace quarry
