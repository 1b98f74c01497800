// ReadUserAssist against its floor: every UserAssist value enumerated and its name decoded, and each
// distinct path checked once for a file and brought to its long form, by the cheaper of two platform ways
// measured in the same round: GetFileAttributesW and GetLongPathNameW per path, or every folder on the paths
// listed once (FindFirstFileExW) and each component answered from its folder's listing. The
// earlier floor (enumeration and one GetFileAttributesW per value, no long names) is shown beside it.
// 5,000 values over three hives, all naming existing files; --scale K makes K such groups of three hives
// over K x 3,000 files. The fixtures are created here and removed when the program ends.
#include "winsupport/RegKey.h"
#include "common/RegistryHelpers.h"
#include "winsupport/UniqueHandle.h"
#include "sources/Rot13.h"
#include "sources/UserAssistReader.h"
#include "support/ScratchKey.h"
#include "support/UserAssistRecord.h"

#include <windows.h>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "BenchClock.h"
#include "BenchScale.h"

namespace {

constexpr int kValues = 5000;  // per group of three hives
constexpr int kFiles = 3000;   // per group
constexpr int kRounds = 15;
constexpr int kLargeRounds = 7;  // above the first size, where each round takes seconds
constexpr double kGoal = 1.15;
const wchar_t* const kGuids[] = {L"{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}", L"{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}"};

// The hives of this run: the current user's first, then made-up users.
std::wstring ExtraHive(int n) { return L"S-1-5-21-7000-7000-7000-" + std::to_wstring(2001 + n); }

class FileFixture {
public:
    FileFixture() {
        wchar_t temp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"QvBenchUserAssist-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(folder_.c_str(), nullptr);
    }
    ~FileFixture() {
        for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
        for (const std::wstring& dir : dirs_) ::RemoveDirectoryW(dir.c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    std::wstring Add(int index) {
        wchar_t name[64];
        std::swprintf(name, 64, L"\\Program %03d\\Tool%04d.exe", index / 10, index);
        std::wstring path = folder_ + name;
        std::wstring dir = path.substr(0, path.rfind(L'\\'));
        if (::CreateDirectoryW(dir.c_str(), nullptr)) dirs_.push_back(dir);
        qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        files_.push_back(path);
        return path;
    }

private:
    std::wstring folder_;
    std::vector<std::wstring> files_, dirs_;
};

// Every value of every UserAssist key, its name decoded and handed to visit.
template <typename Visit>
void ForEachRecordedPath(Visit&& visit) {
    std::vector<wchar_t> name(2049);
    BYTE data[72];
    for (const std::wstring& hive : Qorvel::ListUserHives()) {
        for (const wchar_t* guid : kGuids) {
            qv::RegKey key;
            if (key.Open(HKEY_USERS, qvtest::UserAssistCountPath(hive, guid).c_str(), KEY_READ) != ERROR_SUCCESS) continue;
            for (DWORD index = 0;; ++index) {
                DWORD nameLength = 2048, type = 0, size = sizeof(data);
                LONG rc = ::RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type, data, &size);
                if (rc != ERROR_SUCCESS) break;
                visit(Qorvel::DecodeRot13(name.data(), nameLength));
            }
        }
    }
}

// The earlier floor: every value enumerated, its name decoded, its file looked at once; no long names.
size_t EnumerateOnly() {
    size_t found = 0;
    ForEachRecordedPath([&](const std::wstring& path) {
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) ++found;
    });
    return found;
}

// The floor's first way: each distinct path asked for its attributes and, when it names a file, for its
// long form.
size_t FloorPerPath() {
    std::unordered_set<std::wstring> seen;
    size_t found = 0;
    wchar_t longPath[MAX_PATH + 1];
    ForEachRecordedPath([&](std::wstring path) {
        auto added = seen.insert(std::move(path));
        if (!added.second) return;
        const wchar_t* text = added.first->c_str();
        const DWORD attributes = ::GetFileAttributesW(text);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
        const DWORD length = ::GetLongPathNameW(text, longPath, MAX_PATH);
        if (length > 0 && length < MAX_PATH) ++found;
    });
    return found;
}

// ASCII letters in upper case: how the listing's names are matched (the fixture's names are ASCII).
std::wstring Folded(const wchar_t* text, size_t length) {
    std::wstring folded(text, length);
    for (wchar_t& c : folded)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return folded;
}

// The floor's second way: every folder on the paths listed once (FindFirstFileExW), each component of each
// distinct path answered from its folder's listing: whether it exists, its name on disk, and for the last one
// its attributes.
size_t FloorListing() {
    struct Listed {
        std::wstring name;
        DWORD attributes;
    };
    using Listing = std::unordered_map<std::wstring, Listed>;  // folded name (long or short) -> name on disk
    std::unordered_set<std::wstring> seen;
    std::unordered_map<std::wstring, Listing> folders;  // keyed by the folded folder path
    size_t found = 0;
    auto list = [&](const std::wstring& folder, const std::wstring& folded) -> const Listing& {
        auto known = folders.find(folded);
        if (known != folders.end()) return known->second;
        Listing& listing = folders[folded];
        WIN32_FIND_DATAW entry;
        const HANDLE search =
            ::FindFirstFileExW((folder + L"*").c_str(), FindExInfoStandard, &entry, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return listing;
        do {
            const size_t nameLength = wcsnlen(entry.cFileName, MAX_PATH);
            Listed listed{std::wstring(entry.cFileName, nameLength), entry.dwFileAttributes};
            const size_t shortLength = wcsnlen(entry.cAlternateFileName, 14);
            if (shortLength > 0) listing.emplace(Folded(entry.cAlternateFileName, shortLength), listed);
            listing.emplace(Folded(entry.cFileName, nameLength), std::move(listed));
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
        return listing;
    };
    ForEachRecordedPath([&](std::wstring path) {
        auto added = seen.insert(std::move(path));
        if (!added.second) return;
        const std::wstring& text = *added.first;
        if (text.size() < 4 || text[1] != L':' || text[2] != L'\\') return;  // the fixture's paths are all such
        std::wstring longPath = text.substr(0, 3), folded = Folded(longPath.data(), 3);
        DWORD attributes = INVALID_FILE_ATTRIBUTES;
        for (size_t start = 3; start < text.size();) {
            size_t end = text.find(L'\\', start);
            if (end == std::wstring::npos) end = text.size();
            const Listing& listing = list(longPath, folded);
            auto name = listing.find(Folded(text.data() + start, end - start));
            if (name == listing.end()) return;
            longPath += name->second.name;
            folded += Folded(name->second.name.data(), name->second.name.size());
            attributes = name->second.attributes;
            if (end < text.size()) {
                longPath += L'\\';
                folded += L'\\';
            }
            start = end + 1;
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) ++found;
    });
    return found;
}

size_t ReadAll(Qorvel::CUserAssistReader& reader) {
    std::vector<Qorvel::UserAssistEntry> entries;
    Qorvel::ReadUserAssist(reader, entries);
    return entries.size();
}

// Where one read's time goes: each step over the recorded paths alone, on the same data as the read.
struct Steps {
    double enumerate = 0, resolve = 0, attributes = 0, longNames = 0, cached = 0;
};

std::vector<std::wstring> RecordedPaths() {
    std::vector<std::wstring> paths;
    ForEachRecordedPath([&](std::wstring path) { paths.push_back(std::move(path)); });
    return paths;
}

Steps MeasureSteps(Qorvel::CUserAssistReader& reader) {
    Steps steps;
    double start = NowMs();
    std::vector<std::wstring> recorded = RecordedPaths();
    steps.enumerate = NowMs() - start;
    std::sort(recorded.begin(), recorded.end());
    recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
    std::vector<std::wstring> resolved = recorded;
    start = NowMs();
    for (std::wstring& path : resolved) Qorvel::ResolveUserAssistPath(reader.ShellLink(), reader.KnownFolders(), path);
    steps.resolve = NowMs() - start;
    start = NowMs();
    for (const std::wstring& path : recorded) ::GetFileAttributesW(path.c_str());
    steps.attributes = NowMs() - start;
    Qorvel::CLongPathNames names;
    start = NowMs();
    DWORD attributes = 0;
    for (std::wstring path : recorded) names.ToLongPath(path, attributes);
    steps.longNames = NowMs() - start;
    start = NowMs();
    for (std::wstring path : recorded) names.ToLongPath(path, attributes);
    steps.cached = NowMs() - start;
    return steps;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const int scale = bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    std::wstring me = qvtest::CurrentUserHive();
    if (me.empty()) {
        std::printf("no user hive\n");
        return 1;
    }
    FileFixture files;
    int result = 0;
    {
        std::vector<std::unique_ptr<qvtest::ScratchKey>> keys;  // what did not exist goes at the end
        // Groups of three hives; in each, the later ones share part of their programs with the first.
        std::vector<std::wstring> hives = {me};
        for (int n = 0; n < 3 * scale - 1; ++n) hives.push_back(ExtraHive(n));
        const int first[] = {0, 1000, 1500};
        const int count[] = {2000, 1500, 1500};
        std::vector<std::wstring> paths;
        for (int i = 0; i < kFiles * scale; ++i) paths.push_back(files.Add(i));
        int written = 0;
        for (size_t h = 0; h < hives.size(); ++h) {
            const int group = static_cast<int>(h / 3), member = static_cast<int>(h % 3);
            HKEY counts[2] = {};
            for (int g = 0; g < 2; ++g) {
                keys.push_back(std::make_unique<qvtest::ScratchKey>(HKEY_USERS, qvtest::UserAssistCountPath(hives[h], kGuids[g])));
                counts[g] = keys.back()->Get();
                if (!keys.back()->Valid()) {
                    std::printf("cannot create the registry fixture\n");
                    return 1;
                }
            }
            for (int i = 0; i < count[member]; ++i) {
                qvtest::UserAssistRecord record;
                record.runCount = static_cast<uint32_t>(i % 17 + member);
                record.lastRun = 0x01DA000000000000ull + static_cast<uint64_t>(i) * 10000000ull;
                const std::wstring& path = paths[static_cast<size_t>(group * kFiles + first[member] + i)];
                if (qvtest::SetUserAssistValue(counts[i % 2], path, qvtest::Windows7UserAssistData(record)) == ERROR_SUCCESS)
                    ++written;
            }
        }

        // Warm every side once, then alternate so that all see the same cache state.
        size_t oldFloorFound = EnumerateOnly();
        const size_t perPathFound = FloorPerPath(), listingFound = FloorListing();
        Qorvel::CUserAssistReader reader;  // its COM set-up is not part of the reading
        size_t entries = 0;  // the first load (and what a second one keeps), measured for memory
        const bench::MemoryUse memory = bench::MeasureFirstRun([&](bench::MemoryMeter&) { entries = ReadAll(reader); });
        std::vector<double> oldFloorTimes, perPathTimes, listingTimes, floorTimes, readTimes, ratios;
        Steps best;
        best.enumerate = best.resolve = best.attributes = best.longNames = best.cached = 1e300;
        const int rounds = scale > 1 ? kLargeRounds : kRounds;
        for (int round = 0; round < rounds; ++round) {
            double read = 0, perPath = 1e300, listing = 0;
            auto timeRead = [&] {
                const double start = NowMs();
                ReadAll(reader);
                read = NowMs() - start;
            };
            // The read goes first in odd rounds, last in even ones: neither side always finds the caches
            // as the other left them.
            if (round % 2 == 1) timeRead();
            double start = NowMs();
            // GetLongPathNameW per path costs about ten listings' worth under Wine: above the first size, one
            // round of it shows that.
            if (scale == 1 || round == 0) {
                FloorPerPath();
                perPath = NowMs() - start;
                perPathTimes.push_back(perPath);
            }
            start = NowMs();
            FloorListing();
            listing = NowMs() - start;
            if (round % 2 == 0) timeRead();
            start = NowMs();
            EnumerateOnly();
            oldFloorTimes.push_back(NowMs() - start);
            listingTimes.push_back(listing);
            floorTimes.push_back(std::min(perPath, listing));
            readTimes.push_back(read);
            ratios.push_back(read / std::min(perPath, listing));
            if (scale > 1 && round >= 2) continue;  // the steps are shown, not judged: two rounds of them do
            const Steps steps = MeasureSteps(reader);
            best.enumerate = std::min(best.enumerate, steps.enumerate);
            best.resolve = std::min(best.resolve, steps.resolve);
            best.attributes = std::min(best.attributes, steps.attributes);
            best.longNames = std::min(best.longNames, steps.longNames);
            best.cached = std::min(best.cached, steps.cached);
        }
        // The best round of each, the least disturbed by whatever else the machine does; the ratio judged is
        // the median of the rounds' own ratios.
        const double floorMs = *std::min_element(floorTimes.begin(), floorTimes.end());
        const double readMs = *std::min_element(readTimes.begin(), readTimes.end());
        const double oldFloorMs = *std::min_element(oldFloorTimes.begin(), oldFloorTimes.end());
        const double ratio = Median(ratios);
        std::printf("values written: %d (%zu hives), files: %zu, entries read: %zu; files found by the floors: %zu per "
                    "path, %zu by listing, %zu values by the earlier floor\n",
                    written, hives.size(), paths.size(), entries, perPathFound, listingFound, oldFloorFound);
        std::printf("%-52s %10s %10s %10s\n", "measure", "best ms", "median ms", "rounds");
        std::printf("%-52s %10.2f %10.2f %10d\n", "floor, per path: attributes + GetLongPathNameW",
                    *std::min_element(perPathTimes.begin(), perPathTimes.end()), Median(perPathTimes), static_cast<int>(perPathTimes.size()));
        std::printf("%-52s %10.2f %10.2f %10d\n", "floor, by listing: folders listed once",
                    *std::min_element(listingTimes.begin(), listingTimes.end()), Median(listingTimes), rounds);
        std::printf("%-52s %10.2f %10.2f %10d\n", "floor: the cheaper of the two in each round", floorMs, Median(floorTimes),
                    rounds);
        std::printf("%-52s %10.2f %10.2f %10d\n", "earlier floor: enumerate + GetFileAttributesW", oldFloorMs,
                    Median(oldFloorTimes), rounds);
        std::printf("%-52s %10.2f %10.2f %10d\n", "ReadUserAssist", readMs, Median(readTimes), rounds);
        std::printf("steps of one read, best of %d (ms): enumerate + decode %.2f, resolve %.2f, "
                    "GetFileAttributesW once per path %.2f, long names with existence %.2f "
                    "(of which answering from the listings %.2f)\n",
                    scale > 1 ? 2 : rounds, best.enumerate, best.resolve, best.attributes, best.longNames, best.cached);
        std::printf("first load: peak private bytes %.1f MB, %.1f per value; kept %.0f bytes, %ld handles\n",
                    static_cast<double>(memory.peak) / 1048576.0, memory.PeakPerItem(written), memory.KeptBytes(),
                    memory.KeptHandles());
        if (entries != paths.size() || written != kValues * scale || perPathFound != paths.size() ||
            listingFound != paths.size())
            result = 1;
        std::printf("ReadUserAssist / the earlier floor: %.2f (best rounds)\n", readMs / oldFloorMs);
        std::printf("ReadUserAssist / floor (median of rounds): %.2f%s\n", ratio, bench::GoalNote(ratio, kGoal).c_str());
        bench::PrintSweepRow({"userassist-read", scale, static_cast<double>(written), readMs, floorMs, kGoal, memory, 0, ratio});
        std::printf("ratio: %.2f\n", ratio);
    }
    return result;
}
