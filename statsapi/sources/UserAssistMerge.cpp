/*
 * Keeps a path-to-index map over a caller-owned vector so that repeated paths fold into their
 * first entry. The constructor indexes what the vector already holds, Add appends or merges, and
 * MergeAt keeps the larger count and the later time.
 */
#include "sources/UserAssistMerge.h"

#include "common/TimeHelpers.h"

namespace Qorvel {

CUserAssistMerge::CUserAssistMerge(std::vector<UserAssistEntry>& entries) : entries_(entries) {
    // If the vector already holds duplicates, emplace keeps the index of the first one.
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].path, i);
}

size_t CUserAssistMerge::Add(UserAssistEntry entry) {
    auto found = index_.find(entry.path);
    if (found == index_.end()) {
        const size_t place = entries_.size();
        index_.emplace(entry.path, place);
        entries_.push_back(std::move(entry));
        return place;
    }
    MergeAt(found->second, entry.runCount, entry.lastRun);
    return found->second;
}

void CUserAssistMerge::MergeAt(size_t place, int32_t runCount, FILETIME lastRun) {
    UserAssistEntry& existing = entries_[place];
    if (runCount > existing.runCount) existing.runCount = runCount;
    if (FileTimeBits(lastRun) > FileTimeBits(existing.lastRun)) existing.lastRun = lastRun;
}

}  // namespace Qorvel
